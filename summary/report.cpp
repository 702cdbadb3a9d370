// The report page: one HTML file with no script and nothing fetched, the
// charts drawn here as inline SVG. Every text from the records goes through
// html_text; the page's policy forbids scripts and loads, so it runs
// nothing and reaches nothing even where a browser would try.
#include "summary_figures.h"

#include "record_format.h"
#include "text_escape.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace summary {

namespace {

// Geometry shared by the charts below, in SVG user units: the plot area is 900 - 56 - 56 = 788
// wide and 300 - 16 - 84 = 200 high. The right margin leaves room for a second axis or for line
// labels, and the deep bottom margin for slanted labels. The control charts and the unit page's
// chart reuse left, top and plot_width but set their own heights, so a change to those three moves
// them too.
constexpr double chart_width = 900;
constexpr double chart_height = 300;
constexpr double left = 56;
constexpr double right = 56;
constexpr double top = 16;
constexpr double bottom = 84;
constexpr double plot_width = chart_width - left - right;
constexpr double plot_height = chart_height - top - bottom;

// Class names here must match those written by the functions below, including the verdict classes
// from verdict_class. The line classes cumulative, series and station-line need fill:none, because
// SVG fills a polyline as a closed shape by default. Verdict colours appear twice, as fill for the
// bars and as background for the legend's spans, and have to be changed together.
const char style[] =
    "body{font-family:system-ui,sans-serif;margin:1.5em auto;max-width:960px;color:#222;"
    "background:#fff}"
    "h1{font-size:1.5em}h2{font-size:1.15em;margin-top:1.6em}"
    "pre{background:#f5f5f5;padding:.8em;overflow-x:auto;font-size:.85em}"
    "table{border-collapse:collapse;font-size:.85em}"
    "td,th{border:1px solid #ccc;padding:.2em .5em;text-align:left;vertical-align:top}"
    "svg{display:block;max-width:100%;height:auto}"
    "svg text{font-size:11px;fill:#333}"
    ".pass{fill:#2e7d32}.fail{fill:#c62828}.not-opened{fill:#9e9e9e}"
    ".interrupted{fill:#f9a825}.error{fill:#6a1b9a}.bar{fill:#1565c0}"
    ".cumulative{fill:none;stroke:#222;stroke-width:2}.point{fill:#222}"
    ".limit{stroke:#c62828;stroke-width:2;stroke-dasharray:6 4}"
    ".axis{stroke:#555;stroke-width:1}.grid{stroke:#ddd;stroke-width:1}"
    ".legend span{display:inline-block;width:.9em;height:.9em;margin:0 .3em 0 1em;"
    "vertical-align:middle}"
    ".legend .pass{background:#2e7d32}.legend .fail{background:#c62828}"
    ".legend .not-opened{background:#9e9e9e}.legend .interrupted{background:#f9a825}"
    ".legend .error{background:#6a1b9a}"
    "td.verdict-pass{color:#2e7d32}td.verdict-fail{color:#c62828}"
    "header p{margin:.2em 0;color:#444}"
    ".tiles{display:flex;flex-wrap:wrap;gap:.8em;margin:1em 0}"
    ".tile{flex:1 1 150px;border:1px solid #ccc;border-radius:6px;padding:.6em .8em}"
    ".tile strong{display:block;font-size:1.9em;line-height:1.2}"
    ".tile span{font-size:.85em;color:#555}.tile.bad strong{color:#c62828}"
    ".tile.top strong{font-size:1.1em}"
    ".pair{display:flex;flex-wrap:wrap;gap:1.5em}.pair>div{flex:1 1 440px;min-width:0}"
    ".station-line{fill:none;stroke-width:2.5}.out{fill:#c62828}"
    "td.num{text-align:right}"
    ".centre{stroke:#2e7d32;stroke-width:1.5}.control{stroke:#ef6c00;stroke-width:1.5;"
    "stroke-dasharray:4 3}.series{fill:none;stroke:#1565c0;stroke-width:1}"
    ".rule-break{fill:#c62828}h3{font-size:1em;margin:1.2em 0 .2em}"
    "details{margin-top:2em}summary{cursor:pointer;font-weight:bold}";

// Lines of the stations, told apart by colour (and named in the legend).
const char *const line_colours[] = {"#1565c0", "#6a1b9a", "#ef6c00", "#00838f",
                                    "#ad1457", "#4e342e", "#558b2f", "#283593"};

// Four grid steps of 1, 2 or 5 times a power of ten, reaching v.
long long axis_top(long long v)
{
    // Tries 4, 8, 20, 40, 80, 200 and so on, and takes the first that is not below v: 7 gives 8,
    // 45 gives 80, and 0 gives 4. The result is a multiple of 4, so the grid labels are whole
    // numbers, and at least 4, so dividing by it is defined.
    for (long long power = 1;; power *= 10)
        for (long long m : {1, 2, 5})
            if (4 * m * power >= v)
                return 4 * m * power;
}

// A chart under construction. The constructor opens the svg element and draws the grid and left
// axis; callers then add bars, or append their own shapes straight to svg, and finish with end().
// SVG paints in document order, so what is appended later lies on top.
struct chart {
    std::string svg;
    // Top of the left axis, not the highest value itself: a highest value of 45 makes it 80.
    long long y_max = 1;

    // The id and label go into the markup as they are, so they must be text that needs no
    // escaping.
    chart(const char *id, long long highest, const char *label)
    {
        // Has to come before the grid, whose labels are fractions of y_max, and before any call of
        // y_of.
        y_max = axis_top(highest);
        svg = std::string("<svg id=\"") + id + "\" viewBox=\"0 0 " + decimal(chart_width) + " " +
              decimal(chart_height) + "\" width=\"" + decimal(chart_width) + "\" height=\"" +
              decimal(chart_height) + "\" role=\"img\" aria-label=\"" + label +
              "\" xmlns=\"http://www.w3.org/2000/svg\">";
        // Five lines for four steps, from the bottom up, since y grows downwards in SVG. For i = 1
        // the line is at 16 + 200 - 50 = 166. With a y_max of 20 the labels read 0, 5, 10, 15 and
        // 20.
        for (int i = 0; i <= 4; ++i) {
            const double y = top + plot_height - plot_height * i / 4;
            svg += "<line class=\"grid\" x1=\"" + decimal(left) + "\" x2=\"" +
                   decimal(left + plot_width) + "\" y1=\"" + decimal(y) + "\" y2=\"" + decimal(y) +
                   "\"/>";
            // Text is placed by its baseline, so 4 units down centres the small digits on their
            // grid line.
            svg += "<text x=\"" + decimal(left - 6) + "\" y=\"" + decimal(y + 4) +
                   "\" text-anchor=\"end\">" + whole(y_max * i / 4) + "</text>";
        }
        svg += "<line class=\"axis\" x1=\"" + decimal(left) + "\" x2=\"" + decimal(left) +
               "\" y1=\"" + decimal(top) + "\" y2=\"" + decimal(top + plot_height) + "\"/>";
        svg += "<line class=\"axis\" x1=\"" + decimal(left) + "\" x2=\"" +
               decimal(left + plot_width) + "\" y1=\"" + decimal(top + plot_height) + "\" y2=\"" +
               decimal(top + plot_height) + "\"/>";
    }

    // Maps a value on the left axis to a vertical position: 0 lies at 216, the bottom of the plot,
    // and y_max at 16, its top.
    double y_of(double v) const
    {
        return top + plot_height - plot_height * v / static_cast<double>(y_max);
    }

    // A bar from value low to high; attrs are its data- attributes, title
    // its tooltip: both already escaped.
    void bar(const std::string &cls, double x, double width, double low, double high,
             const std::string &attrs, const std::string &title)
    {
        // A rect is placed by its upper edge, hence y_of(high), and its height is the distance
        // down to y_of(low); low must not exceed high or the height turns negative. The floor of
        // 0.5 keeps a bar visible when many columns leave it almost no width, or when the caller's
        // gap has used the width up.
        svg += "<rect class=\"" + cls + "\" x=\"" + decimal(x) + "\" y=\"" + decimal(y_of(high)) +
               "\" width=\"" + decimal(std::max(width, 0.5)) + "\" height=\"" +
               decimal(y_of(low) - y_of(high)) + "\" " + attrs + "><title>" + title +
               "</title></rect>";
    }

    // Labels under the plot: every one when they fit, else every k-th.
    void x_labels(const std::vector<std::string> &labels)
    {
        // The labels must already be escaped. Their number fixes the slots, so it has to equal the
        // number of columns the caller drew, or labels and bars drift apart.
        const std::size_t n = labels.size();
        // Rounds up n / 30, so that at most 30 labels are drawn: 30 columns give a step of 1, 31
        // give 2, and 61 give 3.
        const std::size_t every = std::max<std::size_t>(1, (n + 29) / 30);
        // The lower bound of 1 keeps an empty list from dividing by zero; the loop then draws
        // nothing.
        const double slot = plot_width / static_cast<double>(std::max<std::size_t>(n, 1));
        for (std::size_t i = 0; i < n; i += every) {
            // The centre of slot i, the same point at which the line charts put their circles.
            const double x = left + slot * (static_cast<double>(i) + 0.5);
            const double y = top + plot_height + 12;
            // The text ends at its anchor and is turned around that same point, so it runs down to
            // the left and its last letter sits under the column's centre.
            svg += "<text x=\"" + decimal(x) + "\" y=\"" + decimal(y) +
                   "\" text-anchor=\"end\" transform=\"rotate(-40 " + decimal(x) + " " +
                   decimal(y) + ")\">" + labels[i] + "</text>";
        }
    }

    // Returns the finished markup without closing the svg member, so anything added to the chart
    // has to be added before this call.
    std::string end() { return svg + "</svg>\n"; }
};

const char *verdict_class(verdict v)
{
    // The stylesheet's class is hyphenated for this one verdict. The others use their word
    // unchanged, so each such word has to be usable as a class name and have its rule in the
    // style.
    return v == verdict::not_opened ? "not-opened" : word_of(v);
}

std::string legend()
{
    // The swatches follow the order of verdict_words, which is also the stacking order of the
    // bars. The closing tag and newline are five characters, and periods_chart counts on that when
    // it inserts more entries.
    std::string s = "<p class=\"legend\">";
    for (const verdict_word &v : verdict_words)
        s += std::string("<span class=\"") + verdict_class(v.kind) + "\"></span>" + v.word;
    return s + "</p>\n";
}

// First-pass yield per period, one line per station, over the bars; its
// percent axis on the right.
void station_lines(chart &c, const std::vector<period_figures> &rows,
                   const station_periods_figures &station_periods, std::string *legend)
{
    // The rows must not be empty, which periods_chart makes sure of before calling. This has to be
    // the same slot width as for the bars, so that a station's point stands over the middle of its
    // period's column.
    const double slot = plot_width / static_cast<double>(rows.size());
    // Finds a period's column by its start text. A station may have rows for just some of the
    // periods, so its own row number would not give the right column.
    std::map<std::string, std::size_t> column;
    for (std::size_t i = 0; i < rows.size(); ++i)
        column[rows[i].start] = i;
    std::size_t k = 0;
    for (const station_period_figures &st : station_periods.stations) {
        const std::string name = st.station ? html_text(*st.station) : std::string("no station");
        // The colours are reused in turn: the ninth station gets the first one again. The tooltips
        // and data-station attributes still tell such lines apart.
        const char *colour = line_colours[k++ % (sizeof line_colours / sizeof line_colours[0])];
        std::string line;
        // Circles are gathered apart from the line and appended after it, so they are painted over
        // it and stay easy to hover for their tooltips.
        std::string points;
        for (const station_period_row &r : st.rows) {
            const auto at = column.find(r.start);
            // A row whose period has no column, or that has no yield, gets no point. The line then
            // joins the neighbouring points straight across the gap rather than dropping to zero.
            if (at == column.end() || !r.first_pass_yield_percent)
                continue;
            const double x = left + slot * (static_cast<double>(at->second) + 0.5);
            // Yield uses a fixed scale from 0 to 100 over the full plot height, independent of
            // y_max: 75% lies at 16 + 200 - 150 = 66, whatever the number of passes.
            const double y = top + plot_height - plot_height * *r.first_pass_yield_percent / 100;
            line += (line.empty() ? "" : " ") + decimal(x) + "," + decimal(y);
            const std::string fpy = figure(r.first_pass_yield_percent);
            const std::string &start = r.start;
            const std::string n = whole(r.units);
            points.append("<circle cx=\"").append(decimal(x)).append("\" cy=\"").append(decimal(y));
            points.append("\" r=\"3\" fill=\"").append(colour).append("\" data-station=\"");
            points.append(name).append("\" data-start=\"").append(start).append("\" data-fpy=\"");
            points.append(fpy).append("\" data-units=\"").append(n).append("\"><title>");
            points.append(name).append(", ").append(start).append(": first-pass yield ");
            points.append(fpy).append("% of ").append(n).append(" units</title></circle>");
        }
        c.svg.append("<polyline class=\"station-line\" stroke=\"").append(colour);
        c.svg.append("\" points=\"").append(line).append("\"/>").append(points);
        *legend += "<span style=\"background:" + std::string(colour) + "\"></span>" + name;
    }
    // Steps of 25% fall exactly on the four grid steps, so one grid serves both the pass counts on
    // the left and the percentages on the right.
    for (int p = 0; p <= 100; p += 25)
        c.svg += "<text x=\"" + decimal(left + plot_width + 6) + "\" y=\"" +
                 decimal(top + plot_height - plot_height * p / 100 + 4) + "\">" + whole(p) +
                 "%</text>";
}

std::string periods_chart(const periods_figures &periods,
                          const station_periods_figures &station_periods)
{
    const std::vector<period_figures> &rows = periods.rows;
    const std::string per = periods.hourly ? "hour" : "day";
    std::string s = "<h2>First-pass yield per " + per +
                    " by station (lines, right axis), over the passes by verdict</h2>\n";
    // Returning here also protects the divisions by the number of rows, both below and in
    // station_lines.
    if (rows.empty())
        return s + "<p>No passes.</p>\n";
    // The axis must hold the whole stack of a period, so the total over its verdicts counts, not
    // the largest single verdict.
    long long highest = 0;
    for (const period_figures &r : rows)
        highest = std::max(highest, r.verdicts.counts.total());
    chart c("chart-periods", highest, "passes per period by verdict");
    const double slot = plot_width / static_cast<double>(rows.size());
    std::vector<std::string> labels;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const period_figures &r = rows[i];
        const std::string &start = r.start;
        // The height reached so far in this column. With 5 passes of one verdict and then 2 of
        // another, the bars run from 0 to 5 and from 5 to 7.
        double stacked = 0;
        for (const verdict_word &v : verdict_words) {
            const long long n = r.verdicts.counts.of(v.kind);
            if (n == 0)
                continue;
            // The count belongs to this piece of the stack, while the yield is that of the whole
            // period and is therefore the same in each piece's tooltip. A period without a yield
            // leaves that part out.
            const std::string title =
                start + ": " + whole(n) + " " + v.word +
                (r.verdicts.yield_percent ? ", yield " + figure(r.verdicts.yield_percent) + "%"
                                          : std::string());
            // The bar takes the middle 80% of its slot, with 10% free on each side. Ten periods
            // give slots of 78.8 and bars about 63 wide.
            c.bar(verdict_class(v.kind), left + slot * static_cast<double>(i) + slot * 0.1,
                  slot * 0.8, stacked, stacked + static_cast<double>(n),
                  "data-start=\"" + start + "\" data-verdict=\"" + v.word + "\" data-count=\"" +
                      whole(n) + "\"",
                  title);
            stacked += static_cast<double>(n);
        }
        // An hourly label keeps the first 13 characters of the start, to save room; the full start
        // remains in the bar's data-start and tooltip.
        labels.push_back(periods.hourly ? start.substr(0, 13) + "h" : start);
    }
    std::string lines_legend;
    // Called after the bars so that the lines are painted over them. It also fills lines_legend,
    // which is needed for the key below.
    station_lines(c, rows, station_periods, &lines_legend);
    c.x_labels(labels);
    std::string key = legend();
    // Steps back over the five characters that end the legend, a closing paragraph tag and a
    // newline, so the stations' entries land inside the same paragraph. If the ending of legend()
    // changes, this number must change with it.
    key.insert(key.size() - 5, lines_legend);
    return s + key + c.end();
}

// Bars most first with the cumulative share: checks or failure modes.
struct pareto_kind {
    // The id of the svg element. All four texts are written into the page unescaped, so they
    // should be fixed strings.
    const char *id;
    // Serves as the section's heading and as the chart's aria-label.
    const char *title;
    const char *attribute; // data-check or data-mode
    // The sentence shown instead of a chart when there are no rows.
    const char *none;
};

// A template because checks and failure modes come as vectors of different row types; each row
// needs a count and must be readable as ranked_figures.
template <typename Row>
std::string pareto_chart(const std::vector<Row> &rows, const pareto_kind &kind)
{
    std::string s = std::string("<h2>") + kind.title + "</h2>\n";
    if (rows.empty())
        return s + "<p>" + kind.none + "</p>\n";
    // The first row's count sets the axis, so the rows must arrive sorted with the largest count
    // first; a larger one further down would rise above the plot.
    chart c(kind.id, rows.front().count, kind.title);
    const double slot = plot_width / static_cast<double>(rows.size());
    std::vector<std::string> labels;
    std::string line;
    std::string points;
    // Carries a leading space because the circles append it straight after another attribute. The
    // bar drops that space with substr(1), since chart::bar puts in its own.
    const std::string attribute = std::string(" ") + kind.attribute + "=\"";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const ranked_figures &k = rows[i];
        // Escaped once and then used in attributes and tooltips alike. Shortening a label starts
        // again from the raw name, so that the cut cannot fall inside an entity.
        const std::string name = html_text(k.name);
        const long long n = k.count;
        c.bar("fail", left + slot * static_cast<double>(i) + slot * 0.1, slot * 0.8, 0,
              static_cast<double>(n),
              attribute.substr(1) + name + "\" data-count=\"" + whole(n) + "\" data-share=\"" +
                  figure(k.share_percent) + "\"",
              name + ": " + whole(n) + " (" + figure(k.share_percent) + "%)");
        // The point stands over the middle of its bar, but its height follows the percent axis: a
        // cumulative share of 80% lies at 216 - 160 = 56. A row without a share is placed at 0.
        const double x = left + slot * (static_cast<double>(i) + 0.5);
        const double y = top + plot_height - plot_height * k.cumulative_percent.value_or(0) / 100;
        line += (line.empty() ? "" : " ") + decimal(x) + "," + decimal(y);
        const std::string share = figure(k.cumulative_percent);
        points +=
            "<circle class=\"point\" cx=\"" + decimal(x) + "\" cy=\"" + decimal(y) + "\" r=\"3\"";
        points.append(attribute).append(name).append("\" data-cumulative=\"");
        points.append(share).append("\"><title>").append(name).append(": cumulative ");
        points.append(share).append("%</title></circle>");
        // A long mode's label is cut; its whole text is in the bar's title.
        labels.push_back(name.size() > 40 ? html_text(k.name.substr(0, 36)) + "\u2026" : name);
    }
    // Added once all bars are in, so that the line crosses over them and its points lie over the
    // line.
    c.svg += "<polyline class=\"cumulative\" points=\"" + line + "\"/>" + points;
    // The cumulative share's own axis, on the right.
    for (int p = 0; p <= 100; p += 25)
        c.svg += "<text x=\"" + decimal(left + plot_width + 6) + "\" y=\"" +
                 decimal(top + plot_height - plot_height * p / 100 + 4) + "\">" + whole(p) +
                 "%</text>";
    c.x_labels(labels);
    return s + c.end();
}

std::string a0_chart(const a0_figures &a0)
{
    std::string s = "<h2>Analogue A0</h2>\n";
    const std::vector<a0_bin> &bins = a0.histogram;
    // Beyond this point front() and back() are used, which need at least one bin.
    if (bins.empty())
        return s + "<p>No readings.</p>\n";
    long long highest = 0;
    for (const a0_bin &b : bins)
        highest = std::max(highest, b.count);
    chart c("chart-a0", highest, "analogue A0 readings");
    // One bin's width of room on each side, so both limit lines fall inside.
    const long long bin = bins.front().to - bins.front().from + 1;
    // For bins of ten readings from 500-509 to 590-599, the axis runs from 490 to 610: twelve
    // widths for ten bins. The ends of a bin are inclusive, hence the + 1 on the last one.
    const long long from = bins.front().from - bin;
    const long long to = bins.back().to + 1 + bin;
    const std::optional<a0_limits> &limits = a0.limits;
    // A bin counts as outside as soon as part of it passes a limit: with a low limit of 505, the
    // whole bin 500-509 is marked. Without limits nothing is outside.
    const auto outside = [&limits](long long low, long long high) {
        return limits && (low < limits->low || high > limits->high);
    };
    // Maps a reading to the left edge of its place on the axis, so a bin covers the stretch from
    // x_of(low) to x_of(high + 1). On an axis from 490 to 610, 500 lies at 56 + 788 * 10 / 120,
    // about 121.7.
    const auto x_of = [&](double v) {
        return left + plot_width * (v - static_cast<double>(from)) / static_cast<double>(to - from);
    };
    // The empty first label stands for the free width on the left, and another is added at the end
    // for the right. Without the pair, x_labels would spread the names over too few slots and
    // shift them off their bins. This relies on adjoining bins of equal width.
    std::vector<std::string> labels{""};
    for (const a0_bin &b : bins) {
        const long long low = b.from;
        const long long high = b.to;
        const long long n = b.count;
        // A bin holding a single value is named by that value alone, not as a range from it to
        // itself.
        const std::string range = low == high ? whole(low) : whole(low) + "\u2013" + whole(high);
        // The condition covers the bar alone. An empty bin still gets its label, because the
        // labels are placed by position. Half a unit is taken off each side of the bar, leaving a
        // gap of 1 between neighbours.
        if (n > 0)
            c.bar(outside(low, high) ? "bar out" : "bar", x_of(static_cast<double>(low)) + 0.5,
                  x_of(static_cast<double>(high + 1)) - x_of(static_cast<double>(low)) - 1, 0,
                  static_cast<double>(n),
                  "data-from=\"" + whole(low) + "\" data-to=\"" + whole(high) + "\" data-count=\"" +
                      whole(n) + "\" data-outside=\"" + (outside(low, high) ? "yes" : "no") + "\"",
                  range + ": " + whole(n) + (outside(low, high) ? ", outside the limits" : ""));
        labels.push_back(range);
    }
    labels.emplace_back();
    if (limits) {
        for (const bool high : {false, true}) {
            const char *side = high ? "high" : "low";
            const long long v = high ? limits->high : limits->low;
            // The high limit is the last reading that passes: its line at the bin's far edge.
            const double x = x_of(static_cast<double>(high ? v + 1 : v));
            c.svg += "<line class=\"limit\" data-limit=\"" + std::string(side) +
                     "\" data-value=\"" + whole(v) + "\" x1=\"" + decimal(x) + "\" x2=\"" +
                     decimal(x) + "\" y1=\"" + decimal(top) + "\" y2=\"" +
                     decimal(top + plot_height) + "\"><title>" + side + " limit " + whole(v) +
                     "</title></line>";
        }
    }
    c.x_labels(labels);
    // This sentence goes before the svg in the result, though it is put together last. The median
    // is left blank when there is none.
    std::string note = "<p>Over " + whole(a0.readings) + " readings: lowest " + figure(a0.lowest) +
                       ", median " + (a0.median ? a0_median(*a0.median) : std::string()) +
                       ", highest " + figure(a0.highest);
    if (limits)
        note += "; limits " + whole(limits->low) + " to " + whole(limits->high);
    return s + note + ".</p>\n" + c.end();
}

// One station's individuals chart: the readings in time order with the
// centre line and 3-sigma limits, the moving ranges under them, the points
// that break a rule in red.
std::string control_part(const control_figures &c, const std::optional<a0_limits> &limits)
{
    const std::string name = c.station ? html_text(*c.station) : std::string("no station");
    // The data attributes carry the figures through exact, for whoever reads the page by program,
    // while the visible sentence uses fixed with 2. All statistics arrive ready made in c; nothing
    // but the moving ranges for drawing is worked out again below.
    std::string s = "<div class=\"control-station\" data-station=\"" + name + "\" data-cpk=\"" +
                    exact(c.cpk) + "\" data-ppk=\"" + exact(c.ppk) + "\" data-centre=\"" +
                    exact(c.centre) + "\" data-lcl=\"" + exact(c.lcl) + "\" data-ucl=\"" +
                    exact(c.ucl) + "\">\n<h3>" + name + "</h3>\n<p>Cpk <strong>" + fixed(c.cpk, 2) +
                    "</strong> (sigma from the average moving range / 1.128 over " +
                    whole(c.moving_ranges) +
                    " moving ranges of the latest readings); Ppk <strong>" + fixed(c.ppk, 2) +
                    "</strong> (overall standard deviation of " + whole(c.readings) +
                    " readings); centre " + fixed(c.centre, 2) + ", control limits " +
                    fixed(c.lcl, 2) + " to " + fixed(c.ucl, 2) + ".</p>\n";
    const std::vector<a0_point> &points = c.points;
    // One reading has no predecessor and so no moving range. The early return has to close the div
    // opened above.
    if (points.size() < 2)
        return s + "<p>Too few readings for a chart.</p></div>\n";
    // The vertical range starts from the control limits and is widened to take in each reading
    // and, where given, the low and high limits, so that none of the lines or points falls outside
    // the panel.
    double lo = c.lcl.value_or(0);
    double hi = c.ucl.value_or(0);
    for (const a0_point &p : points) {
        lo = std::min(lo, static_cast<double>(p.a0));
        hi = std::max(hi, static_cast<double>(p.a0));
    }
    if (limits) {
        lo = std::min(lo, static_cast<double>(limits->low));
        hi = std::max(hi, static_cast<double>(limits->high));
    }
    // A margin of 5% on each side, at least 1: a range from 480 to 520 becomes 478 to 522. The
    // minimum also keeps hi - lo above zero when all values are equal, since y_of divides by it.
    const double pad = std::max(1.0, (hi - lo) * 0.05);
    lo -= pad;
    hi += pad;
    const double w = chart_width;
    // Two panels share one svg: the readings in the upper 200 units and the moving ranges in the
    // 90 below.
    const double h = 200;
    const double mr_h = 90;
    const double n = static_cast<double>(points.size());
    // Readings are spaced evenly by their position in the list, not by the time between them. Both
    // panels use this function, so a range stands directly under its reading.
    const auto x_of = [&](std::size_t i) {
        return left + plot_width * (static_cast<double>(i) + 0.5) / n;
    };
    // The top of the range lies at 16 and the bottom at 16 + 164 = 180, which leaves 20 units free
    // above the lower panel.
    const auto y_of = [&](double v) { return top + (h - top - 20) * (hi - v) / (hi - lo); };
    const auto a0_at = [&points](std::size_t i) { return static_cast<double>(points[i].a0); };
    s += "<svg viewBox=\"0 0 " + decimal(w) + " " + decimal(h + mr_h) + "\" width=\"" + decimal(w) +
         "\" height=\"" + decimal(h + mr_h) +
         "\" role=\"img\" aria-label=\"A0 individuals chart\" "
         "xmlns=\"http://www.w3.org/2000/svg\">";
    // Draws one level across the upper panel, with its name and value in the right margin. It
    // appends to s, so it must be called while the svg element is open.
    const auto hline = [&](double v, const char *cls, const char *label) {
        s += "<line class=\"" + std::string(cls) + "\" x1=\"" + decimal(left) + "\" x2=\"" +
             decimal(left + plot_width) + "\" y1=\"" + decimal(y_of(v)) + "\" y2=\"" +
             decimal(y_of(v)) + "\"/><text x=\"" + decimal(left + plot_width + 4) + "\" y=\"" +
             decimal(y_of(v) + 4) + "\">" + label + " " + decimal(v) + "</text>";
    };
    // The letter X followed by a combining macron, which browsers show as X-bar, the usual sign
    // for the mean.
    hline(c.centre, "centre", "X\u0304");
    hline(c.ucl.value_or(0), "control", "UCL");
    hline(c.lcl.value_or(0), "control", "LCL");
    if (limits) {
        hline(static_cast<double>(limits->low), "limit", "low");
        hline(static_cast<double>(limits->high), "limit", "high");
    }
    std::string line;
    for (std::size_t i = 0; i < points.size(); ++i)
        line += (i ? " " : "") + decimal(x_of(i)) + "," + decimal(y_of(a0_at(i)));
    s += "<polyline class=\"series\" points=\"" + line + "\"/>";
    // The breaks come as a list of their own and are matched to the points by start time. Readings
    // that share a start are therefore marked alike, and if two breaks share one, the later in the
    // list supplies the rule numbers.
    std::map<std::string, std::string> broken;
    for (const rule_break &b : c.rule_breaks) {
        std::string rules;
        for (const int r : b.rules)
            rules += (rules.empty() ? "" : " ") + whole(r);
        broken[b.started] = rules;
    }
    for (std::size_t i = 0; i < points.size(); ++i) {
        const std::string &started = points[i].started;
        const auto b = broken.find(started);
        if (b == broken.end())
            continue;
        // Painted after the line so that the marks cover it. The tooltip gives start, reading and
        // rules, the same facts as the table under the chart.
        s += "<circle class=\"rule-break\" cx=\"" + decimal(x_of(i)) + "\" cy=\"" +
             decimal(y_of(a0_at(i))) + "\" r=\"4\" data-started=\"" + html_text(started) +
             "\" data-a0=\"" + whole(points[i].a0) + "\" data-rules=\"" + b->second + "\"><title>" +
             html_text(started) + ": A0 " + whole(points[i].a0) + ", rule " + b->second +
             "</title></circle>";
    }
    // The moving ranges, with their upper limit.
    const double mr_ucl = c.moving_range_ucl.value_or(0);
    // Leaves 10% of room above the limit, and is at least 1 so that mr_y never divides by zero,
    // even where all readings are equal.
    const double mr_top = std::max(1.0, mr_ucl * 1.1);
    // A range beyond the limit stretches the scale to fit: with a limit of 20 the top is 22, but a
    // jump of 35 between two readings raises it to 35.
    double mr_max = mr_top;
    for (std::size_t i = 1; i < points.size(); ++i)
        mr_max = std::max(mr_max, std::fabs(a0_at(i) - a0_at(i - 1)));
    // This scale starts at zero: a range of 0 lies at 200 + 90 - 10 = 280, and mr_max at 280 - 70
    // = 210, just below the upper panel.
    const auto mr_y = [&](double v) { return h + mr_h - 10 - (mr_h - 20) * v / mr_max; };
    std::string mr;
    // Starts at 1 because a range needs a predecessor, and draws it under the later of the two
    // readings: 500, 507, 503 give 7 under the second and 4 under the third. The separator tests i
    // > 1 for the same reason.
    for (std::size_t i = 1; i < points.size(); ++i)
        mr += (i > 1 ? " " : "") + decimal(x_of(i)) + "," +
              decimal(mr_y(std::fabs(a0_at(i) - a0_at(i - 1))));
    s += "<polyline class=\"series\" points=\"" + mr + "\"/>";
    s += "<line class=\"control\" x1=\"" + decimal(left) + "\" x2=\"" + decimal(left + plot_width) +
         "\" y1=\"" + decimal(mr_y(mr_ucl)) + "\" y2=\"" + decimal(mr_y(mr_ucl)) +
         "\"/><text x=\"" + decimal(left + plot_width + 4) + "\" y=\"" + decimal(mr_y(mr_ucl) + 4) +
         "\">MR UCL " + decimal(mr_ucl) + "</text><text x=\"" + decimal(left - 6) + "\" y=\"" +
         decimal(mr_y(0)) + "\" text-anchor=\"end\">MR</text>";
    s += "</svg>\n";
    // The table repeats the marked points in text, so they can be read without hovering.
    if (!c.rule_breaks.empty()) {
        s += "<table class=\"rule-breaks\"><thead><tr><th>Started (UTC)</th><th>A0</th><th>Rules "
             "broken</th></tr></thead><tbody>\n";
        for (const rule_break &b : c.rule_breaks) {
            std::string rules;
            for (const int r : b.rules)
                rules += (rules.empty() ? "" : ", ") + whole(r);
            s += "<tr><td>" + html_text(b.started) + "</td><td>" + whole(b.a0) + "</td><td>" +
                 rules + "</td></tr>\n";
        }
        s += "</tbody></table>\n";
    }
    return s + "</div>\n";
}

std::string control_charts(const a0_control_figures &control)
{
    std::string s = "<h2>Analogue A0 under control: individuals and moving range, by station</h2>\n"
                    "<p>The latest " +
                    whole(control.kept_per_station) +
                    " readings of each station in time order. Marked: Western Electric rules "
                    "1 (beyond 3 sigma), 2 (two of three beyond 2 sigma), 3 (four of five beyond "
                    "1 sigma), 4 (eight on one side).</p>\n";
    if (control.stations.empty())
        return s + "<p>No readings.</p>\n";
    // All stations are drawn against the same low and high limits, while the centre line and
    // control limits are each station's own.
    for (const control_figures &c : control.stations)
        s += control_part(c, control.limits);
    return s;
}

std::string units_part(const unit_figures &units)
{
    std::string s = "<h2>Units: first-pass yield</h2>\n";
    const long long seen = units.seen;
    // Both yields are shares of the units seen, so without units there is neither a chart nor a
    // table of failing units.
    if (seen == 0)
        return s + "<p>No pass that ran the checks carries a serial number.</p>\n";
    s += "<p>" + whole(seen) +
         " units seen; first-pass yield <span data-figure=\"first_pass_yield\">" +
         figure(units.first_pass.value) + "%</span> (" + whole(units.first_pass.passed) + " of " +
         whole(seen) + "); last-pass yield <span data-figure=\"last_pass_yield\">" +
         figure(units.last_pass.value) + "%</span> (" + whole(units.last_pass.passed) + " of " +
         whole(seen) + ").</p>\n";
    const std::vector<attempts_figures> &by_attempts = units.attempts_to_first_pass;
    const std::vector<failing_unit> &failing = units.still_failing;
    // Starts from the number of failing units because their bar shares the axis with the attempts;
    // they may well outnumber each of those.
    long long highest = static_cast<long long>(failing.size());
    for (const attempts_figures &a : by_attempts)
        highest = std::max(highest, a.units);
    chart c("chart-units", highest, "units by the attempt that passed");
    // One slot more than there are attempt rows, for the bar of failing units. It also keeps the
    // divisor above zero when no unit has passed yet.
    const double slot = plot_width / static_cast<double>(by_attempts.size() + 1);
    std::vector<std::string> labels;
    std::size_t i = 0;
    for (const attempts_figures &a : by_attempts) {
        const long long n = a.units;
        // The colour goes by position, not by a.attempts: the first row is drawn as pass, the rest
        // as plain bars. The rows are therefore expected to start with the units that passed at
        // once.
        c.bar(i == 0 ? "pass" : "bar", left + slot * static_cast<double>(i) + slot * 0.1,
              slot * 0.8, 0, static_cast<double>(n),
              "data-attempts=\"" + whole(a.attempts) + "\" data-count=\"" + whole(n) + "\"",
              "passed at attempt " + whole(a.attempts) + ": " + whole(n));
        labels.push_back("passed at " + whole(a.attempts));
        ++i;
    }
    const auto n_failing = static_cast<long long>(failing.size());
    // After the loop i equals the number of attempt rows, so this bar takes the extra slot at the
    // end.
    c.bar("fail", left + slot * static_cast<double>(i) + slot * 0.1, slot * 0.8, 0,
          static_cast<double>(n_failing),
          "data-attempts=\"failing\" data-count=\"" + whole(n_failing) + "\"",
          "still failing: " + whole(n_failing));
    labels.emplace_back("still failing");
    c.x_labels(labels);
    s += c.end();
    s += "<h2>Units still failing</h2>\n";
    if (failing.empty())
        return s + "<p>None.</p>\n";
    s += "<table id=\"units-failing\"><thead><tr><th>Serial number</th><th>Attempts</th>"
         "<th>Last attempt (UTC)</th><th>Station</th><th>Operator</th><th>Last failures</th></tr>"
         "</thead><tbody>\n";
    // A missing station or operator becomes an empty cell, so the columns after it stay in place.
    const auto text_or_none = [](const std::optional<std::string> &text) {
        return text ? html_text(*text) : std::string();
    };
    for (const failing_unit &u : failing) {
        std::string failures;
        for (const std::string &check : u.last_failures)
            failures += (failures.empty() ? "" : ", ") + html_text(check);
        s += "<tr><td>" + html_text(u.serial) + "</td><td>" + whole(u.attempts) + "</td><td>" +
             html_text(u.last_started) + "</td><td>" + text_or_none(u.station) + "</td><td>" +
             text_or_none(u.operator_name) + "</td><td>" + failures + "</td></tr>\n";
    }
    return s + "</tbody></table>\n";
}

// The sockets and the batches, a part of its own; none where no record
// carries them.
std::string percent_or_none(const percent &p)
{
    // Writes the word none for a missing percentage, so that a bare percent sign does not appear.
    return p ? figure(p) + "%" : std::string("none");
}

std::string sockets_part(const figures &f)
{
    const std::vector<socket_figures> &sockets = f.sockets;
    const batch_figures &b = f.batches;
    // With neither sockets nor batches the result is empty, so the page has no heading here at
    // all. If just one of them is present, the heading stays and the other's block is left out.
    if (sockets.empty() && b.batches == 0)
        return "";
    std::string s = "<h2>Sockets</h2>\n";
    if (!sockets.empty()) {
        s += "<table id=\"sockets\"><thead><tr><th>Socket</th><th>Passes</th><th>Passed</th>"
             "<th>Failed</th><th>Yield</th></tr></thead><tbody>\n";
        for (const socket_figures &row : sockets) {
            std::string name = row.socket ? whole(*row.socket) : "none";
            // Socket numbers repeat from station to station, so when the figures are split by
            // station the name becomes, for example, "A / 3". A row without a socket number stays
            // "none" and gets no prefix.
            if (f.sockets_by_station && row.socket)
                name.insert(0, (row.station ? html_text(*row.station) : "no station") + " / ");
            s.append("<tr data-socket=\"").append(name).append("\"><td>").append(name);
            // Each turn closes the cell before it and opens the next, starting from the name's
            // cell left open above; the row's end closes the last one. The order must match the
            // table's headings.
            for (const std::string &cell :
                 {whole(row.passes), whole(row.verdicts.counts.pass),
                  whole(row.verdicts.counts.fail), percent_or_none(row.verdicts.yield_percent)})
                s.append("</td><td>").append(cell);
            s += "</td></tr>\n";
        }
        s += "</tbody></table>\n";
    }
    // A batch is counted as passed, failed or incomplete, while the second yield counts the single
    // units in the batches, so the two can differ widely.
    if (b.batches != 0) {
        s += "<p>" + whole(b.batches) +
             " batches: yield by batch <span data-figure=\"batch_yield\">" +
             percent_or_none(b.yield_percent) + "</span> (" + whole(b.passed) + " passed, " +
             whole(b.failed) + " failed, " + whole(b.incomplete) +
             " incomplete); by unit <span data-figure=\"batch_unit_yield\">" +
             percent_or_none(b.unit_yield_percent) + "</span> (" + whole(b.unit_passed) + " of " +
             whole(b.unit_ran) + ").</p>\n";
    }
    return s;
}

std::string latest_table(const tally &t)
{
    // Pointers are sorted instead of the passes, which leaves the const tally in its order and
    // copies no records. They are used within this function only.
    std::vector<const recent_pass *> latest;
    for (const recent_pass &p : t.latest)
        latest.push_back(&p);
    // Compares the start values themselves, so newest first holds as long as they sort in time
    // order. Passes with equal starts keep the order they have in the tally.
    std::stable_sort(latest.begin(), latest.end(), [](const recent_pass *a, const recent_pass *b) {
        return a->started > b->started;
    });
    std::string s = "<h2>The latest " + whole(static_cast<long long>(latest.size())) +
                    " passes, newest first</h2>\n";
    if (latest.empty())
        return s + "<p>No passes.</p>\n";
    s += "<table id=\"latest\"><thead><tr><th>Started (UTC)</th><th>Station</th><th>Serial "
         "number</th><th>Verdict</th><th>Failures</th></tr></thead><tbody>\n";
    for (const recent_pass *p : latest) {
        // The cell's class takes its colour from the td.verdict- rules, which exist for pass and
        // fail; other verdicts keep the normal text colour.
        s += "<tr><td>" + html_text(p->started) + "</td><td>" +
             (p->has_station ? html_text(p->station) : "") + "</td><td>" +
             (p->has_serial ? html_text(p->serial) : "") + "</td><td class=\"verdict-" +
             verdict_class(p->kind) + "\">" + html_text(word_of(p->kind)) + "</td><td>" +
             html_text(p->failures) + "</td></tr>\n";
    }
    return s + "</tbody></table>\n";
}

// Stations or operators: a row each, with its first-pass yield drawn as a bar.
std::string groups_table(const std::vector<group_figures> &rows, const char *key, const char *title,
                         const char *none)
{
    std::string s = std::string("<div><h2>") + title + "</h2>\n";
    // Both returns must close the div opened with the heading, since print_report puts two of
    // these tables side by side in one flex row.
    if (rows.empty())
        return s + "<p>No passes name one.</p></div>\n";
    // The key serves twice: with an s added it is the table's id, and alone it names the data
    // attribute of the rows, so "station" gives the id "stations" and data-station.
    s += std::string("<table id=\"") + key + "s\"><thead><tr><th>" + title +
         "</th><th>Passes</th><th>Yield</th><th>Units</th><th>First-pass yield</th>"
         "<th>Median duration</th></tr></thead><tbody>\n";
    for (const group_figures &r : rows) {
        // A row without a name gathers the passes that name nobody, and shows the caller's wording
        // for that.
        const std::string name = r.name ? html_text(*r.name) : std::string(none);
        const long long passes = r.verdicts.counts.total();
        const percent &fpy = r.first_pass_yield_percent;
        const percent &yield = r.verdicts.yield_percent;
        // The small svg is 100 units wide, so the percentage is directly the bar's width: 87.5
        // draws 87.5 units. Below 90 the bar is red, from 90 on green. A missing yield draws no
        // width, and its text is left blank rather than shown as 0%.
        const double shown = fpy.value_or(0);
        s.append("<tr data-").append(key).append("=\"");
        s += name + "\" data-passes=\"" + whole(passes) + "\" data-yield=\"" + figure(yield) +
             "\" data-fpy=\"" + figure(fpy) + "\" data-median=\"" + figure(r.median_duration_ms) +
             "\"><td>";
        s += name;
        s += "</td><td class=\"num\">" + whole(passes) + "</td><td class=\"num\">" +
             (yield ? figure(yield) + "%" : "") + "</td><td class=\"num\">" + whole(r.units) +
             "</td><td>" +
             "<svg width=\"100\" height=\"12\" viewBox=\"0 0 100 12\" role=\"img\" "
             "aria-label=\"first-pass yield\">"
             "<rect width=\"100\" height=\"12\" fill=\"#eee\"/><rect class=\"" +
             (shown < 90 ? "fail" : "pass") + "\" width=\"" + decimal(shown) +
             "\" height=\"12\"/></svg> " + (fpy ? figure(fpy) + "%" : "") +
             "</td><td class=\"num\">" +
             (r.median_duration_ms ? figure(r.median_duration_ms) + " ms" : "") + "</td></tr>\n";
    }
    return s + "</tbody></table></div>\n";
}

// Puts its arguments into the markup unchanged, so callers must escape text from the records
// first. The name doubles as the data-tile value, which means that rewording a tile also changes
// the key by which it is found.
std::string tile(const char *name, const std::string &value, const std::string &note,
                 const char *cls)
{
    return std::string("<div class=\"tile ") + cls + "\"><span>" + name +
           "</span><strong data-tile=\"" + name + "\">" + value + "</strong><span>" + note +
           "</span></div>\n";
}

std::string tiles(const figures &f)
{
    const unit_figures &units = f.units;
    const long long seen = units.seen;
    const auto failing = static_cast<long long>(units.still_failing.size());
    std::string top_failure = "none";
    std::string top_note;
    const std::vector<failure_mode_figures> &modes = f.failure_modes.modes;
    // Failure modes come first because they count units; single checks are used when there are no
    // modes, and count failures, hence the different notes. In both lists the first entry is taken
    // as the largest, the same order the Pareto charts need.
    if (!modes.empty()) {
        top_failure = html_text(modes[0].name);
        top_note = whole(modes[0].count) + " units, " + figure(modes[0].share_percent) +
                   "% of those that failed";
    } else if (!f.checks.empty()) {
        top_failure = html_text(f.checks[0].name);
        top_note = whole(f.checks[0].count) + " failures";
    }
    std::string s = "<section class=\"tiles\">\n";
    s += tile("First-pass yield", percent_or_none(units.first_pass.value),
              whole(units.first_pass.passed) + " of " + whole(seen) +
                  " units passed their first attempt",
              "");
    s += tile("Final yield", percent_or_none(units.last_pass.value),
              whole(units.last_pass.passed) + " of " + whole(seen) +
                  " units passed their latest attempt",
              "");
    s += tile("Units tested", whole(seen),
              whole(f.passes) + " passes, yield " + percent_or_none(f.yield.value), "");
    // The bad class turns the number red, and is set as soon as one unit is still failing.
    s += tile("Units still failing", whole(failing), "their latest attempt failed",
              failing > 0 ? "bad" : "");
    // The top class sets a smaller type, because this tile holds a name that may be long instead
    // of a number.
    s += tile("Top failure", top_failure, top_note, "top");
    return s + "</section>\n";
}

std::string header(const figures &f, const page_source &source)
{
    std::string s = "<header>\n<h1>kesta: pass summary</h1>\n<p>Period (UTC, offset +00:00): ";
    // A missing start of the period is taken to mean that there were no passes. When it is
    // present, a missing end leaves the second date blank.
    s += !f.from ? std::string("no passes")
                 : "<span data-figure=\"from\">" + html_text(*f.from) +
                       "</span> to <span data-figure=\"to\">" + html_text(f.to.value_or("")) +
                       "</span>";
    s += "</p>\n<p>From ";
    // File names and filters come from outside the program's own text, so they are escaped like
    // the records. The bare data-file and data-filter attributes mark each entry for lookup.
    for (std::size_t i = 0; i < source.files.size(); ++i)
        s += (i == 0 ? "" : ", ") + std::string("<code data-file>") + html_text(source.files[i]) +
             "</code>";
    s += "; filters: ";
    if (source.filters.empty())
        s += "none";
    for (std::size_t i = 0; i < source.filters.size(); ++i)
        s += (i == 0 ? "" : ", ") + std::string("<code data-filter>") +
             html_text(source.filters[i]) + "</code>";
    s += "</p>\n<p>Made <span data-figure=\"made\">" + html_text(source.made) +
         "</span> (UTC)</p>\n";
    // Two counts are given because they differ: the yield is taken over the passes that ran the
    // checks, which leaves out, for instance, passes that ended before them.
    s += "<p>Yield <strong data-figure=\"yield\">" + percent_or_none(f.yield.value) +
         "</strong> over <span data-figure=\"ran\">" + whole(f.yield.out_of) +
         "</span> passes that ran the checks, of <span data-figure=\"passes\">" + whole(f.passes) +
         "</span> passes.</p>\n</header>\n";
    return s;
}

// The page of one unit: every attempt in time order, where, by whom, what
// failed, and its A0 readings against the limits.
std::string unit_page(const figures &f, const tally &t, const page_source &source)
{
    // Pointers again, so that the attempts can be sorted without touching the tally.
    std::vector<const unit_attempt *> attempts;
    for (const unit_attempt &a : t.attempts)
        attempts.push_back(&a);
    // Oldest first, the reverse of the latest passes table: the tiles below rely on front() being
    // the first attempt and back() the latest. Attempts with equal starts keep the tally's order.
    std::stable_sort(
        attempts.begin(), attempts.end(),
        [](const unit_attempt *a, const unit_attempt *b) { return a->started < b->started; });
    const std::string serial = html_text(source.unit);
    std::string s = "<h2>Unit <span data-figure=\"unit\">" + serial + "</span></h2>\n";
    // Calling front() or back() on an empty vector is undefined, so each use here and in the tiles
    // stands behind a test for empty.
    const std::string latest =
        attempts.empty() ? std::string("none") : html_text(word_of(attempts.back()->kind));
    s += "<section class=\"tiles\">\n" +
         tile("Attempts", whole(static_cast<long long>(attempts.size())), "passes on this unit",
              "") +
         tile("First attempt",
              attempts.empty() ? std::string("none") : html_text(word_of(attempts.front()->kind)),
              attempts.empty() ? std::string() : html_text(attempts.front()->started), "") +
         tile("Latest attempt", latest,
              attempts.empty() ? std::string() : html_text(attempts.back()->started),
              !attempts.empty() && attempts.back()->kind == verdict::fail ? "bad" : "") +
         "</section>\n";
    // A0 over the attempts, with the limits.
    std::vector<const unit_attempt *> read;
    // Attempts without a reading are dropped from the chart, so its horizontal positions count
    // readings, not attempts. The table below still lists them, with an empty A0 cell.
    for (const unit_attempt *a : attempts)
        if (a->has_a0)
            read.push_back(a);
    const std::optional<a0_limits> &limits = f.analogue_a0.limits;
    if (!read.empty()) {
        // Starts from a real reading instead of 0, which would flatten the chart for readings far
        // from zero.
        double lo = static_cast<double>(read.front()->a0);
        double hi = lo;
        for (const unit_attempt *a : read) {
            lo = std::min(lo, static_cast<double>(a->a0));
            hi = std::max(hi, static_cast<double>(a->a0));
        }
        if (limits) {
            lo = std::min(lo, static_cast<double>(limits->low));
            hi = std::max(hi, static_cast<double>(limits->high));
        }
        // A margin of 10% on each side, at least 1: 480 to 520 becomes 476 to 524. A single
        // reading without limits still gets a range of 2, so y_of does not divide by zero.
        const double pad = std::max(1.0, (hi - lo) * 0.1);
        lo -= pad;
        hi += pad;
        const double h = 220;
        // Centres each reading in its own slot; a single one lands in the middle, at 56 + 394 =
        // 450.
        const auto x_of = [&](std::size_t i) {
            return left +
                   plot_width * (static_cast<double>(i) + 0.5) / static_cast<double>(read.size());
        };
        const auto y_of = [&](double v) { return top + (h - top - 20) * (hi - v) / (hi - lo); };
        s += "<h2>A0 at each attempt</h2>\n<svg id=\"chart-unit-a0\" viewBox=\"0 0 " +
             decimal(chart_width) + " " + decimal(h) + "\" width=\"" + decimal(chart_width) +
             "\" height=\"" + decimal(h) +
             "\" role=\"img\" aria-label=\"A0 at each attempt\" "
             "xmlns=\"http://www.w3.org/2000/svg\">";
        // Both limits were taken into lo and hi above, so their lines fall inside the chart.
        if (limits)
            for (const bool high : {false, true}) {
                const char *side = high ? "high" : "low";
                const auto v = static_cast<double>(high ? limits->high : limits->low);
                s += "<line class=\"limit\" x1=\"" + decimal(left) + "\" x2=\"" +
                     decimal(left + plot_width) + "\" y1=\"" + decimal(y_of(v)) + "\" y2=\"" +
                     decimal(y_of(v)) + "\"/><text x=\"" + decimal(left + plot_width + 4) +
                     "\" y=\"" + decimal(y_of(v) + 4) + "\">" + side + " " + decimal(v) + "</text>";
            }
        std::string line;
        for (std::size_t i = 0; i < read.size(); ++i)
            line += (i ? " " : "") + decimal(x_of(i)) + "," +
                    decimal(y_of(static_cast<double>(read[i]->a0)));
        // A line needs two points to show, so with one reading the circle drawn next is all there
        // is to see.
        s += "<polyline class=\"series\" points=\"" + line + "\"/>";
        for (std::size_t i = 0; i < read.size(); ++i) {
            // The limits themselves still pass: with limits 480 to 520 a reading of 520 is an
            // ordinary point and 521 is marked in red.
            const bool out = limits && (read[i]->a0 < limits->low || read[i]->a0 > limits->high);
            s += "<circle class=\"" + std::string(out ? "rule-break" : "point") + "\" cx=\"" +
                 decimal(x_of(i)) + "\" cy=\"" + decimal(y_of(static_cast<double>(read[i]->a0))) +
                 "\" r=\"4\" data-started=\"" + html_text(read[i]->started) + "\" data-a0=\"" +
                 whole(read[i]->a0) + "\"><title>" + html_text(read[i]->started) + ": A0 " +
                 whole(read[i]->a0) + "</title></circle>";
        }
        s += "</svg>\n";
    }
    s += "<h2>Every attempt, in time order</h2>\n";
    if (attempts.empty())
        return s + "<p>No pass of this unit.</p>\n";
    s += "<table id=\"attempts\"><thead><tr><th>Started (UTC)</th><th>Station</th><th>Operator</th>"
         "<th>Verdict</th><th>Failures</th><th>A0</th><th>Duration</th></tr></thead><tbody>\n";
    for (const unit_attempt *a : attempts) {
        s += "<tr><td>" + html_text(a->started) + "</td><td>" + html_text(a->station) +
             "</td><td>" + html_text(a->operator_name) + "</td><td class=\"verdict-" +
             verdict_class(a->kind) + "\">" + html_text(word_of(a->kind)) + "</td><td>" +
             html_text(a->failures) + "</td><td>" + (a->has_a0 ? whole(a->a0) : "") + "</td><td>" +
             (a->has_duration ? whole(a->duration_ms) + " ms" : "") + "</td></tr>\n";
    }
    return s + "</tbody></table>\n";
}

} // namespace

// Builds the whole page in memory and writes it in one go. A named unit gives the short page, with
// header, unit part and text; otherwise the full summary follows in reading order. The figures in
// f and the plain text are shown as given, while t supplies the single passes and attempts.
void print_report(const figures &f, const std::string &text, const tally &t,
                  const page_source &source, std::FILE *out)
{
    // The exception for inline styles is needed: default-src 'none' alone would also block the
    // style element below and the style attributes that colour the stations in the legend.
    std::string s = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                    // Nothing runs and nothing is fetched: the page stands alone.
                    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
                    "style-src 'unsafe-inline'\">\n"
                    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                    "<title>kesta: pass summary</title>\n<style>";
    s += style;
    s += "</style>\n</head>\n<body>\n";
    s += header(f, source);
    // A unit in the source selects the page for that unit, which has to close the document itself
    // before returning.
    if (!source.unit.empty()) {
        s += unit_page(f, t, source);
        s += "<details><summary>The figures as text</summary>\n<pre id=\"summary\">" +
             html_entities(text) + "</pre>\n</details>\n</body>\n</html>\n";
        std::fwrite(s.data(), 1, s.size(), out);
        return;
    }
    s += tiles(f);
    s += periods_chart(f.periods, f.station_periods);
    // The pair class lays its direct child divs side by side. groups_table brings its own div;
    // pareto_chart does not, so the two charts further down are wrapped in one here.
    s += "<div class=\"pair\">\n";
    s += groups_table(f.station_table, "station", "Stations", "no station");
    s += groups_table(f.operators, "operator", "Operators", "no operator");
    s += "</div>\n<div class=\"pair\">\n<div>";
    // The braces fill pareto_kind in the order of its fields: id, title, attribute, and the
    // sentence for no rows. All are strings, so a swap would compile without complaint.
    s += pareto_chart(f.checks, {"chart-pareto", "Failures by check, with the cumulative share",
                                 "data-check", "No failures."});
    s += "</div>\n<div>";
    s += pareto_chart(f.failure_modes.modes,
                      {"chart-modes", "Units by failure mode (the checks that failed together)",
                       "data-mode", "No unit failed."});
    s += "</div>\n</div>\n";
    s += a0_chart(f.analogue_a0);
    s += control_charts(f.a0_control);
    s += units_part(f.units);
    s += sockets_part(f);
    s += latest_table(t);
    // The plain text is escaped too and stays folded until opened; details works without a script,
    // as the page's policy demands.
    s += "<details><summary>The figures as text</summary>\n<pre id=\"summary\">" +
         html_entities(text) + "</pre>\n</details>\n";
    s += "</body>\n</html>\n";
    std::fwrite(s.data(), 1, s.size(), out);
}

} // namespace summary
