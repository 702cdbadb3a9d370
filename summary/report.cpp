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

namespace verdict = record_format::verdict;

// Geometry shared by the charts, in SVG user units. The plot is what the margins leave: 900 - 56 -
// 56 = 788 wide and 300 - 16 - 84 = 200 high, so its base lies at y = 216. The deep bottom margin
// takes the slanted labels, and the right one the percent scales and the names of limit lines.
constexpr double chart_width = 900;
constexpr double chart_height = 300;
constexpr double left = 56;
constexpr double right = 56;
constexpr double top = 16;
constexpr double bottom = 84;
constexpr double plot_width = chart_width - left - right;
constexpr double plot_height = chart_height - top - bottom;

// The class names here are the ones the functions below write into the markup, so a rename must be
// made on both sides. Verdict colours appear twice because SVG shapes take fill while the legend's
// HTML spans take background; change both together, or the legend stops matching the bars.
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

// One decimal place for coordinates and shown figures alike: 166.04 gives "166.0". Text longer
// than the buffer is cut by snprintf, not written past its end. SVG attributes need a decimal
// point, so this relies on a numeric locale that prints one.
std::string num(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

std::string whole(long long v)
{
    return std::to_string(v);
}

// Null, meaning no figure, becomes empty text, so callers that want "none" or a percent sign must
// test for null first. A float keeps one decimal and an integer none: 97.26 gives "97.3" and 97
// gives "97". Other JSON types are not expected here and make get() throw.
std::string figure(const json &j)
{
    if (j.is_null())
        return "";
    if (j.is_number_float())
        return num(j.get<double>());
    return whole(j.get<long long>());
}

// Four grid steps of 1, 2 or 5 times a power of ten, reaching v.
long long axis_top(long long v)
{
    // Tries tops of 4, 8, 20, 40, 80, 200 and so on, and takes the first that reaches v: 37 gives
    // 40, with grid lines at 0, 10, 20, 30 and 40. Zero gives 4, so the result is at least 4 and
    // can serve as a divisor. It is a multiple of four, which keeps the grid labels whole numbers.
    for (long long power = 1;; power *= 10)
        for (long long m : {1, 2, 5})
            if (4 * m * power >= v)
                return 4 * m * power;
}

// An SVG element under construction. The constructor opens it and draws grid and axes, callers
// append shapes through the methods or straight to svg, and end() closes it. SVG paints in
// document order, so whatever is appended later lies on top of what came before.
struct chart {
    std::string svg;
    long long y_max = 1;

    // The id and label go into attributes unescaped, so pass fixed texts, not values from the
    // records. The highest value must be known before anything is drawn, since it settles the
    // scale that y_of() uses for the chart's whole life.
    chart(const char *id, long long highest, const char *label)
    {
        y_max = axis_top(highest);
        svg = std::string("<svg id=\"") + id + "\" viewBox=\"0 0 " + num(chart_width) + " " +
              num(chart_height) + "\" width=\"" + num(chart_width) + "\" height=\"" +
              num(chart_height) + "\" role=\"img\" aria-label=\"" + label +
              "\" xmlns=\"http://www.w3.org/2000/svg\">";
        // Five lines bound four steps. With y_max 40, i = 2 lies at y = 16 + 200 - 100 = 116 and
        // is labelled 20.
        for (int i = 0; i <= 4; ++i) {
            const double y = top + plot_height - plot_height * i / 4;
            svg += "<line class=\"grid\" x1=\"" + num(left) + "\" x2=\"" + num(left + plot_width) +
                   "\" y1=\"" + num(y) + "\" y2=\"" + num(y) + "\"/>";
            // Text is placed by its baseline, so 4 units down centres the small digits on their
            // grid line. The division leaves no remainder because axis_top() gives multiples of
            // four.
            svg += "<text x=\"" + num(left - 6) + "\" y=\"" + num(y + 4) +
                   "\" text-anchor=\"end\">" + whole(y_max * i / 4) + "</text>";
        }
        svg += "<line class=\"axis\" x1=\"" + num(left) + "\" x2=\"" + num(left) + "\" y1=\"" +
               num(top) + "\" y2=\"" + num(top + plot_height) + "\"/>";
        svg += "<line class=\"axis\" x1=\"" + num(left) + "\" x2=\"" + num(left + plot_width) +
               "\" y1=\"" + num(top + plot_height) + "\" y2=\"" + num(top + plot_height) + "\"/>";
    }

    // SVG's y grows downwards, hence the subtraction: 0 falls on the base at 216 and y_max on the
    // top at 16. With y_max 40, a value of 10 lies at 166. This is the scale for counts;
    // percentages are placed on a 0 to 100 scale of their own by the callers.
    double y_of(double v) const
    {
        return top + plot_height - plot_height * v / static_cast<double>(y_max);
    }

    // A bar from value low to high; attrs are its data- attributes, title
    // its tooltip: both already escaped.
    void bar(const std::string &cls, double x, double width, double low, double high,
             const std::string &attrs, const std::string &title)
    {
        // A rect is anchored at its upper edge, which is the high value. Low must not exceed high,
        // or the height turns negative and the bar is not drawn. The width is kept to at least 0.5
        // so that a crowded chart still shows its bars.
        svg += "<rect class=\"" + cls + "\" x=\"" + num(x) + "\" y=\"" + num(y_of(high)) +
               "\" width=\"" + num(std::max(width, 0.5)) + "\" height=\"" +
               num(y_of(low) - y_of(high)) + "\" " + attrs + "><title>" + title + "</title></rect>";
    }

    // Labels under the plot: every one when they fit, else every k-th.
    void x_labels(const std::vector<std::string> &labels)
    {
        // The slots are as many as the labels, so the list must hold one entry per bar slot, even
        // an empty one, or the labels drift away from the bars. At most 30 are written: 30 labels
        // give a step of 1, 31 give (31 + 29) / 30 = 2, and 61 give 3. The divisor is held at 1
        // for an empty list.
        const std::size_t n = labels.size();
        const std::size_t every = std::max<std::size_t>(1, (n + 29) / 30);
        const double slot = plot_width / static_cast<double>(std::max<std::size_t>(n, 1));
        for (std::size_t i = 0; i < n; i += every) {
            const double x = left + slot * (static_cast<double>(i) + 0.5);
            const double y = top + plot_height + 12;
            // The text ends at the middle of its slot and is turned about that same point, so it
            // hangs down to the left and long labels do not run into one another. Labels are
            // written as they stand and must come escaped.
            svg += "<text x=\"" + num(x) + "\" y=\"" + num(y) +
                   "\" text-anchor=\"end\" transform=\"rotate(-40 " + num(x) + " " + num(y) +
                   ")\">" + labels[i] + "</text>";
        }
    }

    // Gives a closed copy and leaves svg itself open, so call it after the last shape has been
    // appended.
    std::string end() { return svg + "</svg>\n"; }
};

// Turns a verdict as the records spell it into the class the style sheet knows. not_opened has a
// class name of its own; the other verdicts serve as their own class. The comparison goes through
// std::string so that it compares text and not pointers.
const char *verdict_class(const char *v)
{
    if (std::string(v) == verdict::not_opened)
        return "not-opened";
    return v;
}

// periods_chart() inserts the station names just before the closing tag by counting characters
// back from the end, so the ending written here must stay exactly five characters long, the
// newline included.
std::string legend()
{
    std::string s = "<p class=\"legend\">";
    for (const char *v :
         {verdict::pass, verdict::fail, verdict::not_opened, verdict::interrupted, verdict::error})
        s += std::string("<span class=\"") + verdict_class(v) + "\"></span>" + v;
    return s + "</p>\n";
}

// First-pass yield per period, one line per station, over the bars; its
// percent axis on the right.
void station_lines(chart &c, const json &rows, const json &station_periods, std::string *legend)
{
    // Must be the same slot width as the bars and labels use, or the points leave the middle of
    // their bars. The division needs at least one row, which periods_chart() ensures by returning
    // early.
    const double slot = plot_width / static_cast<double>(rows.size());
    // A station's rows are matched to the chart's periods by start text, not by position, since a
    // station may have no row for some period. Without this lookup its later points would slide to
    // the left.
    std::map<std::string, std::size_t> column;
    for (std::size_t i = 0; i < rows.size(); ++i)
        column[rows[i]["start"].get<std::string>()] = i;
    std::size_t k = 0;
    for (const json &st : station_periods["stations"]) {
        const std::string name = st["station"].is_null()
                                     ? std::string("no station")
                                     : html_text(st["station"].get_ref<const std::string &>());
        // Colours are handed out in the order of the stations and start again after the last: with
        // eight colours, the ninth station shares the first one's.
        const char *colour = line_colours[k++ % (sizeof line_colours / sizeof line_colours[0])];
        std::string line;
        // The circles are gathered apart from the line so that they can be appended after it. They
        // then lie on top of the line, and their tooltips stay within reach of the pointer.
        std::string points;
        for (const json &r : st["rows"]) {
            const auto at = column.find(r["start"].get<std::string>());
            // A period the chart does not show, or one without a first-pass yield, gives no point.
            // The line then runs straight from the point before to the point after, and does not
            // drop to zero.
            if (at == column.end() || r["first_pass_yield_percent"].is_null())
                continue;
            const double x = left + slot * (static_cast<double>(at->second) + 0.5);
            // Placed on the percent scale of the right axis, not with y_of(), whose scale counts
            // passes: 97.5 % lies at 16 + 200 - 195 = 21 whatever the highest bar is.
            const double y =
                top + plot_height - plot_height * r["first_pass_yield_percent"].get<double>() / 100;
            line += (line.empty() ? "" : " ") + num(x) + "," + num(y);
            const std::string fpy = figure(r["first_pass_yield_percent"]);
            const std::string start = r["start"].get<std::string>();
            const std::string n = figure(r["units"]);
            points.append("<circle cx=\"").append(num(x)).append("\" cy=\"").append(num(y));
            points.append("\" r=\"3\" fill=\"").append(colour).append("\" data-station=\"");
            points.append(name).append("\" data-start=\"").append(start).append("\" data-fpy=\"");
            points.append(fpy).append("\" data-units=\"").append(n).append("\"><title>");
            points.append(name).append(", ").append(start).append(": first-pass yield ");
            points.append(fpy).append("% of ").append(n).append(" units</title></circle>");
        }
        // A station with a single point has a polyline of no length, so its circle is what shows.
        // The name added to the legend was escaped when it was read above.
        c.svg.append("<polyline class=\"station-line\" stroke=\"").append(colour);
        c.svg.append("\" points=\"").append(line).append("\"/>").append(points);
        *legend += "<span style=\"background:" + std::string(colour) + "\"></span>" + name;
    }
    // Steps of 25 % fall on the four grid steps of the left axis, so both scales share the same
    // lines: 25 % lies at y = 166, as does a quarter of y_max.
    for (int p = 0; p <= 100; p += 25)
        c.svg += "<text x=\"" + num(left + plot_width + 6) + "\" y=\"" +
                 num(top + plot_height - plot_height * p / 100 + 4) + "\">" + whole(p) + "%</text>";
}

std::string periods_chart(const json &periods, const json &station_periods)
{
    const json &rows = periods["rows"];
    const std::string per = periods["per"].get<std::string>();
    std::string s = "<h2>First-pass yield per " + per +
                    " by station (lines, right axis), over the passes by verdict</h2>\n";
    if (rows.empty())
        return s + "<p>No passes.</p>\n";
    // The bars are stacks, so the axis must reach the sum of a period's verdicts and not the
    // largest of them: 30 passed, 5 failed and 2 errors make 37, for which axis_top() gives 40.
    long long highest = 0;
    for (const json &r : rows)
        highest = std::max(highest, r[verdict::pass].get<long long>() +
                                        r[verdict::fail].get<long long>() +
                                        r[verdict::not_opened].get<long long>() +
                                        r[verdict::interrupted].get<long long>() +
                                        r[verdict::error].get<long long>());
    chart c("chart-periods", highest, "passes per period by verdict");
    const double slot = plot_width / static_cast<double>(rows.size());
    std::vector<std::string> labels;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const json &r = rows[i];
        const std::string start = r["start"].get<std::string>();
        // The value at which the next part of the stack starts. With 30 passed and 5 failed, the
        // first bar runs from 0 to 30 and the second from 30 to 35. The order of the verdicts is
        // the one legend() uses, so the stack reads upwards as the legend reads along.
        double stacked = 0;
        for (const char *v : {verdict::pass, verdict::fail, verdict::not_opened,
                              verdict::interrupted, verdict::error}) {
            const long long n = r[v].get<long long>();
            // Skipped so that a verdict nobody got leaves no flat rect with a tooltip of its own;
            // the base of the next part is unaffected.
            if (n == 0)
                continue;
            const std::string title =
                start + ": " + whole(n) + " " + v +
                (r["yield_percent"].is_null() ? std::string()
                                              : ", yield " + figure(r["yield_percent"]) + "%");
            // The bar takes the middle eight tenths of its slot, with a tenth left free on either
            // side. Its centre is thus the slot's centre, where the stations' points and the label
            // are placed.
            c.bar(verdict_class(v), left + slot * static_cast<double>(i) + slot * 0.1, slot * 0.8,
                  stacked, stacked + static_cast<double>(n),
                  "data-start=\"" + start + "\" data-verdict=\"" + v + "\" data-count=\"" +
                      whole(n) + "\"",
                  title);
            stacked += static_cast<double>(n);
        }
        // Thirteen characters are the length of YYYY-MM-DDTHH, so an hour's label loses its
        // minutes and gains an "h". For any other period length the start is shown whole. The
        // tooltips and data attributes keep the full start in either case.
        labels.push_back(per == "hour" ? start.substr(0, 13) + "h" : start);
    }
    std::string lines_legend;
    // Called after the bars are in the SVG so that the lines are painted over them. The legend
    // text it gathers is kept apart until the key is put together below.
    station_lines(c, rows, station_periods, &lines_legend);
    c.x_labels(labels);
    std::string key = legend();
    // Five is the length of the closing paragraph tag and newline that legend() ends with, so the
    // stations' names land inside the same paragraph, after the verdicts.
    key.insert(key.size() - 5, lines_legend);
    return s + key + c.end();
}

// Bars most first with the cumulative share: checks (what the record names
// "name", counted in "failures") or failure modes ("mode", in "units").
struct pareto_kind {
    // The texts of this struct are written into the markup as they stand, so they must be fixed
    // literals. The id must also be unique within the page.
    const char *id;
    const char *title;
    // The two keys must exist in each row: the name as a string, the count as an integer.
    const char *name_key;
    const char *count_key;
    const char *attribute; // data-check or data-mode
    const char *none;
};

// Rows must come sorted with the highest count first and carry their own share and cumulative
// share; this function draws them and computes neither. The left axis counts, while the cumulative
// line uses a separate 0 to 100 scale on the right.
std::string pareto_chart(const json &rows, const pareto_kind &kind)
{
    std::string s = std::string("<h2>") + kind.title + "</h2>\n";
    if (rows.empty())
        return s + "<p>" + kind.none + "</p>\n";
    // The first row has the highest count, so it alone sets the axis. With unsorted rows, taller
    // bars would rise out of the plot.
    chart c(kind.id, rows.front()[kind.count_key].get<long long>(), kind.title);
    const double slot = plot_width / static_cast<double>(rows.size());
    std::vector<std::string> labels;
    std::string line;
    std::string points;
    // Starts with a space so that it can follow another attribute in the circles below. bar() puts
    // a space before its attributes itself, so there the first character is dropped.
    const std::string attribute = std::string(" ") + kind.attribute + "=\"";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const json &k = rows[i];
        // Escaped once here and then used in the attribute, the tooltip and the label. Escaping it
        // again further down would show the entities as text.
        const std::string name = html_text(k[kind.name_key].get_ref<const std::string &>());
        const long long n = k[kind.count_key].get<long long>();
        c.bar("fail", left + slot * static_cast<double>(i) + slot * 0.1, slot * 0.8, 0,
              static_cast<double>(n),
              attribute.substr(1) + name + "\" data-count=\"" + whole(n) + "\" data-share=\"" +
                  figure(k["share_percent"]) + "\"",
              name + ": " + whole(n) + " (" + figure(k["share_percent"]) + "%)");
        const double x = left + slot * (static_cast<double>(i) + 0.5);
        // The share is a percentage and so is not placed with y_of(): 80 % lies at 216 - 160 = 56
        // whatever the highest count.
        const double y =
            top + plot_height - plot_height * k["cumulative_percent"].get<double>() / 100;
        line += (line.empty() ? "" : " ") + num(x) + "," + num(y);
        const std::string share = figure(k["cumulative_percent"]);
        points += "<circle class=\"point\" cx=\"" + num(x) + "\" cy=\"" + num(y) + "\" r=\"3\"";
        points.append(attribute).append(name).append("\" data-cumulative=\"");
        points.append(share).append("\"><title>").append(name).append(": cumulative ");
        points.append(share).append("%</title></circle>");
        // A long mode's label is cut; its whole text is in the bar's title.
        labels.push_back(name.size() > 40
                             ? html_text(k[kind.name_key].get<std::string>().substr(0, 36)) +
                                   "\u2026"
                             : name);
    }
    // Appended after the bars, so the line and its points are not hidden behind the tall bars at
    // the left.
    c.svg += "<polyline class=\"cumulative\" points=\"" + line + "\"/>" + points;
    // The cumulative share's own axis, on the right.
    for (int p = 0; p <= 100; p += 25)
        c.svg += "<text x=\"" + num(left + plot_width + 6) + "\" y=\"" +
                 num(top + plot_height - plot_height * p / 100 + 4) + "\">" + whole(p) + "%</text>";
    c.x_labels(labels);
    return s + c.end();
}

// The histogram's bins hold whole readings with both ends included. The drawing assumes that they
// follow one another without gaps and share one width, since that width is taken from the first
// bin and the labels are spread evenly.
std::string a0_chart(const json &a0)
{
    std::string s = "<h2>Analogue A0</h2>\n";
    const json &bins = a0["histogram"];
    if (bins.empty())
        return s + "<p>No readings.</p>\n";
    long long highest = 0;
    for (const json &b : bins)
        highest = std::max(highest, b["count"].get<long long>());
    chart c("chart-a0", highest, "analogue A0 readings");
    // One bin's width of room on each side, so both limit lines fall inside.
    const long long bin =
        bins.front()["to"].get<long long>() - bins.front()["from"].get<long long>() + 1;
    // With bins from 500-509 to 590-599 the width is 10, so the axis runs from 490 to 610. The 1
    // added at the far end is there because a bin's last reading is part of it: 590-599 ends where
    // 600 would begin.
    const long long from = bins.front()["from"].get<long long>() - bin;
    const long long to = bins.back()["to"].get<long long>() + 1 + bin;
    const json &limits = a0["limits"];
    // A bin is outside as soon as either end lies beyond a limit, while a bin ending exactly on a
    // limit is inside, because the limits themselves pass. Without limits nothing is marked.
    const auto outside = [&limits](long long low, long long high) {
        return !limits.is_null() &&
               (low < limits["low"].get<long long>() || high > limits["high"].get<long long>());
    };
    // Maps a reading to its left edge, not to its centre. On an axis from 490 to 610, 490 falls on
    // x = 56 and 610 on x = 844. The range cannot be zero, since a spare bin was added on both
    // sides.
    const auto x_of = [&](double v) {
        return left + plot_width * (v - static_cast<double>(from)) / static_cast<double>(to - from);
    };
    // The empty label here and the one after the loop stand for the spare bins at the sides. They
    // give x_labels() as many slots as the axis has bins, for example 12 for 10 bins, so each text
    // falls under its own bar.
    std::vector<std::string> labels{""};
    for (const json &b : bins) {
        const long long low = b["from"].get<long long>();
        const long long high = b["to"].get<long long>();
        const long long n = b["count"].get<long long>();
        const std::string range = low == high ? whole(low) : whole(low) + "\u2013" + whole(high);
        // An empty bin draws no bar but still gets its label below, which keeps the later labels
        // in place. A bar starts half a unit in and is one unit narrower than its bin, so
        // neighbours stay apart.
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
    // Drawn after the bars so that the dashed lines stay visible across them.
    if (!limits.is_null()) {
        for (const char *side : {"low", "high"}) {
            const long long v = limits[side].get<long long>();
            // The high limit is the last reading that passes: its line at the bin's far edge.
            const double x = x_of(static_cast<double>(std::string(side) == "high" ? v + 1 : v));
            c.svg += "<line class=\"limit\" data-limit=\"" + std::string(side) +
                     "\" data-value=\"" + whole(v) + "\" x1=\"" + num(x) + "\" x2=\"" + num(x) +
                     "\" y1=\"" + num(top) + "\" y2=\"" + num(top + plot_height) + "\"><title>" +
                     side + " limit " + whole(v) + "</title></line>";
        }
    }
    c.x_labels(labels);
    std::string note = "<p>Over " + figure(a0["readings"]) + " readings: lowest " +
                       figure(a0["lowest"]) + ", median " + figure(a0["median"]) + ", highest " +
                       figure(a0["highest"]);
    if (!limits.is_null())
        note += "; limits " + figure(limits["low"]) + " to " + figure(limits["high"]);
    return s + note + ".</p>\n" + c.end();
}

// Unrounded, for the data attributes, so a program reading the page gets the value itself and not
// the one or two decimals shown to people. Null gives an empty attribute. Meant for numbers: a
// string would come out with its JSON quotes.
std::string exact(const json &j)
{
    return j.is_null() ? std::string() : j.dump();
}

// For text meant to be read: 1.3333 with two places gives "1.33", and a missing value is spelled
// out as "none", unlike figure(), which leaves it empty.
std::string fixed(const json &j, int places)
{
    if (j.is_null())
        return "none";
    char text[40];
    std::snprintf(text, sizeof text, "%.*f", places, j.get<double>());
    return text;
}

// One station's individuals chart: the readings in time order with the
// centre line and 3-sigma limits, the moving ranges under them, the points
// that break a rule in red.
std::string control_part(const json &c, const json &limits)
{
    const std::string name = c["station"].is_null()
                                 ? std::string("no station")
                                 : html_text(c["station"].get_ref<const std::string &>());
    // The figures appear twice, exact in the data attributes and rounded in the sentence. Both
    // helpers accept null, so this part can be written for a station with too few readings to have
    // them.
    std::string s =
        "<div class=\"control-station\" data-station=\"" + name + "\" data-cpk=\"" +
        exact(c["cpk"]) + "\" data-ppk=\"" + exact(c["ppk"]) + "\" data-centre=\"" +
        exact(c["centre"]) + "\" data-lcl=\"" + exact(c["lcl"]) + "\" data-ucl=\"" +
        exact(c["ucl"]) + "\">\n<h3>" + name + "</h3>\n<p>Cpk <strong>" + fixed(c["cpk"], 2) +
        "</strong> (sigma from the average moving range / 1.128 over " +
        figure(c["moving_ranges"]) + " moving ranges of the latest readings); Ppk <strong>" +
        fixed(c["ppk"], 2) + "</strong> (overall standard deviation of " + figure(c["readings"]) +
        " readings); centre " + fixed(c["centre"], 2) + ", control limits " + fixed(c["lcl"], 2) +
        " to " + fixed(c["ucl"], 2) + ".</p>\n";
    const json &points = c["points"];
    // One reading has no moving range and gives no chart. The return must come before the limits
    // are read as numbers below: from two points on, the centre, both control limits and the
    // moving range's limit must be present, since get() throws on null.
    if (points.size() < 2)
        return s + "<p>Too few readings for a chart.</p></div>\n";
    // The scale starts from the control limits and is widened by the readings and the pass limits,
    // so no point or line falls outside the panel, however far apart they are.
    double lo = c["lcl"].get<double>();
    double hi = c["ucl"].get<double>();
    for (const json &p : points) {
        lo = std::min(lo, p["a0"].get<double>());
        hi = std::max(hi, p["a0"].get<double>());
    }
    if (!limits.is_null()) {
        lo = std::min(lo, limits["low"].get<double>());
        hi = std::max(hi, limits["high"].get<double>());
    }
    // Five hundredths of the range on each side, but at least 1. Readings and limits from 480 to
    // 520 give a scale from 478 to 522. If everything has the same value, the range becomes 2 and
    // the division in y_of stays defined.
    const double pad = std::max(1.0, (hi - lo) * 0.05);
    lo -= pad;
    hi += pad;
    const double w = chart_width;
    // Two panels in one SVG: the readings take the upper 200 units and the moving ranges the 90
    // below, 290 in total. They share x_of, so a jump in the readings stands right above its
    // range.
    const double h = 200;
    const double mr_h = 90;
    const double n = static_cast<double>(points.size());
    const auto x_of = [&](std::size_t i) {
        return left + plot_width * (static_cast<double>(i) + 0.5) / n;
    };
    // hi lies at y = 16 and lo at 180; the 20 units left under it separate the panels. This scale
    // does not start at zero, so small shifts of the readings remain visible.
    const auto y_of = [&](double v) { return top + (h - top - 20) * (hi - v) / (hi - lo); };
    s += "<svg viewBox=\"0 0 " + num(w) + " " + num(h + mr_h) + "\" width=\"" + num(w) +
         "\" height=\"" + num(h + mr_h) +
         "\" role=\"img\" aria-label=\"A0 individuals chart\" "
         "xmlns=\"http://www.w3.org/2000/svg\">";
    // Appends to s through its reference, so the calls below paint in the order they are made,
    // beneath the series that follows. The label stands in the right margin, moved down 4 units to
    // centre it on its line.
    const auto hline = [&](double v, const char *cls, const char *label) {
        s += "<line class=\"" + std::string(cls) + "\" x1=\"" + num(left) + "\" x2=\"" +
             num(left + plot_width) + "\" y1=\"" + num(y_of(v)) + "\" y2=\"" + num(y_of(v)) +
             "\"/><text x=\"" + num(left + plot_width + 4) + "\" y=\"" + num(y_of(v) + 4) + "\">" +
             label + " " + num(v) + "</text>";
    };
    hline(c["centre"].get<double>(), "centre", "X\u0304");
    hline(c["ucl"].get<double>(), "control", "UCL");
    hline(c["lcl"].get<double>(), "control", "LCL");
    if (!limits.is_null()) {
        hline(limits["low"].get<double>(), "limit", "low");
        hline(limits["high"].get<double>(), "limit", "high");
    }
    std::string line;
    for (std::size_t i = 0; i < points.size(); ++i)
        line += (i ? " " : "") + num(x_of(i)) + "," + num(y_of(points[i]["a0"].get<double>()));
    s += "<polyline class=\"series\" points=\"" + line + "\"/>";
    // Rules broken, keyed by the start time of the reading, to be looked up while the points are
    // drawn. The start time is the link between the two lists, so both must write it identically;
    // if a start occurs twice among the breaks, the later entry's rules are kept.
    std::map<std::string, std::string> broken;
    for (const json &b : c["rule_breaks"]) {
        std::string rules;
        for (const json &r : b["rules"])
            rules += (rules.empty() ? "" : " ") + figure(r);
        broken[b["started"].get<std::string>()] = rules;
    }
    for (std::size_t i = 0; i < points.size(); ++i) {
        const std::string started = points[i]["started"].get<std::string>();
        const auto b = broken.find(started);
        // Points that break no rule get no circle: the line already shows them, and the red marks
        // stand out.
        if (b == broken.end())
            continue;
        s += "<circle class=\"rule-break\" cx=\"" + num(x_of(i)) + "\" cy=\"" +
             num(y_of(points[i]["a0"].get<double>())) + "\" r=\"4\" data-started=\"" +
             html_text(started) + "\" data-a0=\"" + figure(points[i]["a0"]) + "\" data-rules=\"" +
             b->second + "\"><title>" + html_text(started) + ": A0 " + figure(points[i]["a0"]) +
             ", rule " + b->second + "</title></circle>";
    }
    // The moving ranges, with their upper limit.
    const double mr_top = std::max(1.0, c["moving_range_ucl"].get<double>() * 1.1);
    // Begins a tenth above the upper limit, and at 1 at the least, so the limit line has room and
    // the division in mr_y stays defined. A limit of 20 gives 22; a jump of 35 between two
    // readings then raises it to 35, so the point stays in the panel.
    double mr_max = mr_top;
    for (std::size_t i = 1; i < points.size(); ++i)
        mr_max = std::max(
            mr_max, std::fabs(points[i]["a0"].get<double>() - points[i - 1]["a0"].get<double>()));
    // The ranges do have a zero base: 0 lies at 200 + 90 - 10 = 280 and mr_max at 210, ten units
    // inside the panel at either end.
    const auto mr_y = [&](double v) { return h + mr_h - 10 - (mr_h - 20) * v / mr_max; };
    std::string mr;
    // Starts at the second reading because a range needs the one before it, and is drawn under the
    // later of the two. The separator test is therefore i > 1, not i as in the readings' line.
    for (std::size_t i = 1; i < points.size(); ++i)
        mr +=
            (i > 1 ? " " : "") + num(x_of(i)) + "," +
            num(mr_y(std::fabs(points[i]["a0"].get<double>() - points[i - 1]["a0"].get<double>())));
    s += "<polyline class=\"series\" points=\"" + mr + "\"/>";
    const double mr_ucl = c["moving_range_ucl"].get<double>();
    s += "<line class=\"control\" x1=\"" + num(left) + "\" x2=\"" + num(left + plot_width) +
         "\" y1=\"" + num(mr_y(mr_ucl)) + "\" y2=\"" + num(mr_y(mr_ucl)) + "\"/><text x=\"" +
         num(left + plot_width + 4) + "\" y=\"" + num(mr_y(mr_ucl) + 4) + "\">MR UCL " +
         num(mr_ucl) + "</text><text x=\"" + num(left - 6) + "\" y=\"" + num(mr_y(0)) +
         "\" text-anchor=\"end\">MR</text>";
    s += "</svg>\n";
    // The same breaks as the red points, as text, for readers who cannot hover over the chart.
    // Without breaks the table is left out, heading row included.
    if (!c["rule_breaks"].empty()) {
        s += "<table class=\"rule-breaks\"><thead><tr><th>Started (UTC)</th><th>A0</th><th>Rules "
             "broken</th></tr></thead><tbody>\n";
        for (const json &b : c["rule_breaks"]) {
            std::string rules;
            for (const json &r : b["rules"])
                rules += (rules.empty() ? "" : ", ") + figure(r);
            s += "<tr><td>" + html_text(b["started"].get<std::string>()) + "</td><td>" +
                 figure(b["a0"]) + "</td><td>" + rules + "</td></tr>\n";
        }
        s += "</tbody></table>\n";
    }
    return s + "</div>\n";
}

std::string control_charts(const json &control)
{
    std::string s = "<h2>Analogue A0 under control: individuals and moving range, by station</h2>\n"
                    "<p>The latest " +
                    figure(control["kept_per_station"]) +
                    " readings of each station in time order. Marked: Western Electric rules "
                    "1 (beyond 3 sigma), 2 (two of three beyond 2 sigma), 3 (four of five beyond "
                    "1 sigma), 4 (eight on one side).</p>\n";
    if (control["stations"].empty())
        return s + "<p>No readings.</p>\n";
    // The pass limits are common to the stations, while the centre and control limits come from
    // each station's own figures.
    for (const json &c : control["stations"])
        s += control_part(c, control["limits"]);
    return s;
}

std::string units_part(const json &units)
{
    std::string s = "<h2>Units: first-pass yield</h2>\n";
    // Without a unit there is neither a yield to state nor an attempt to draw, so the section ends
    // here, before any percentage is read.
    const long long seen = units["seen"].get<long long>();
    if (seen == 0)
        return s + "<p>No pass that ran the checks carries a serial number.</p>\n";
    const json &first = units["first_pass_yield"];
    const json &last = units["last_pass_yield"];
    s += "<p>" + whole(seen) +
         " units seen; first-pass yield <span data-figure=\"first_pass_yield\">" +
         figure(first["percent"]) + "%</span> (" + figure(first["passed"]) + " of " + whole(seen) +
         "); last-pass yield <span data-figure=\"last_pass_yield\">" + figure(last["percent"]) +
         "%</span> (" + figure(last["passed"]) + " of " + whole(seen) + ").</p>\n";
    const json &by_attempts = units["attempts_to_first_pass"];
    const json &failing = units["still_failing"];
    // The still failing units are the chart's last bar, so their count takes part in setting the
    // axis along with the counts per attempt.
    long long highest = static_cast<long long>(failing.size());
    for (const json &a : by_attempts)
        highest = std::max(highest, a["units"].get<long long>());
    chart c("chart-units", highest, "units by the attempt that passed");
    // One slot more than there are attempt counts, for the units still failing. This also keeps
    // the divisor above zero when no unit has passed yet.
    const double slot = plot_width / static_cast<double>(by_attempts.size() + 1);
    std::vector<std::string> labels;
    std::size_t i = 0;
    for (const json &a : by_attempts) {
        const long long n = a["units"].get<long long>();
        // The first bar is green by its position in the list and not by its attempt number, so the
        // list must come in order of attempts.
        c.bar(i == 0 ? "pass" : "bar", left + slot * static_cast<double>(i) + slot * 0.1,
              slot * 0.8, 0, static_cast<double>(n),
              "data-attempts=\"" + figure(a["attempts"]) + "\" data-count=\"" + whole(n) + "\"",
              "passed at attempt " + figure(a["attempts"]) + ": " + whole(n));
        labels.push_back("passed at " + figure(a["attempts"]));
        // After the loop i equals the number of attempt bars, which is the index of the spare slot
        // where the failing bar goes.
        ++i;
    }
    const auto n_failing = static_cast<long long>(failing.size());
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
    // For fields a record may lack, here the station and the operator: null gives an empty cell.
    // The serial is read without this test, because a unit is known by it.
    const auto text_or_none = [](const json &j) {
        return j.is_null() ? std::string() : html_text(j.get_ref<const std::string &>());
    };
    for (const json &u : failing) {
        std::string failures;
        // Each check's name is escaped by itself before the joining, so the separators are the
        // page's own text.
        for (const json &check : u["last_failures"])
            failures +=
                (failures.empty() ? "" : ", ") + html_text(check.get_ref<const std::string &>());
        s += "<tr><td>" + html_text(u["serial"].get_ref<const std::string &>()) + "</td><td>" +
             figure(u["attempts"]) + "</td><td>" + html_text(u["last_started"].get<std::string>()) +
             "</td><td>" + text_or_none(u["station"]) + "</td><td>" + text_or_none(u["operator"]) +
             "</td><td>" + failures + "</td></tr>\n";
    }
    return s + "</tbody></table>\n";
}

// The sockets and the batches, a part of its own; none where no record
// carries them.
std::string sockets_part(const json &f)
{
    const json &sockets = f["sockets"];
    const json &b = f["batches"];
    if (sockets.empty() && b["batches"] == 0)
        return "";
    // Null means there was nothing to take a share of and is shown as "none", which keeps it apart
    // from a true 0 %.
    const auto percent = [](const json &p) {
        return p.is_null() ? std::string("none") : figure(p) + "%";
    };
    std::string s = "<h2>Sockets</h2>\n";
    if (!sockets.empty()) {
        s += "<table id=\"sockets\"><thead><tr><th>Socket</th><th>Passes</th><th>Passed</th>"
             "<th>Failed</th><th>Yield</th></tr></thead><tbody>\n";
        for (const json &row : sockets) {
            // Passes made without a socket are grouped in a row whose number is null; the row is
            // kept under the name "none" so that the table accounts for them too.
            const std::string name = row["socket"].is_null() ? "none" : figure(row["socket"]);
            s.append("<tr data-socket=\"").append(name).append("\"><td>").append(name);
            // The cells must stay in the order of the heading row above. The strings are
            // temporaries held by the braced list, which lives until the loop ends, so binding
            // them by reference is sound.
            for (const std::string &cell :
                 {figure(row["passes"]), figure(row[verdict::pass]), figure(row[verdict::fail]),
                  percent(row["yield_percent"])})
                s.append("</td><td>").append(cell);
            s += "</td></tr>\n";
        }
        s += "</tbody></table>\n";
    }
    if (b["batches"] != 0) {
        // Two different yields stand side by side: by batch uses the batches' own verdicts, by
        // unit the passed units out of those that ran. A single failing unit can therefore weigh
        // quite differently in the two.
        s += "<p>" + figure(b["batches"]) +
             " batches: yield by batch <span data-figure=\"batch_yield\">" +
             percent(b["yield_percent"]) + "</span> (" + figure(b[verdict::pass]) + " passed, " +
             figure(b[verdict::fail]) + " failed, " + figure(b["incomplete"]) +
             " incomplete); by unit <span data-figure=\"batch_unit_yield\">" +
             percent(b["unit_yield_percent"]) + "</span> (" + figure(b["unit_passed"]) + " of " +
             figure(b["unit_ran"]) + ").</p>\n";
    }
    return s;
}

std::string latest_table(const tally &t)
{
    // Pointers are sorted in place of the records, which leaves the tally untouched and copies no
    // strings. They stay good because the tally is not changed while the table is built.
    std::vector<const recent_pass *> latest;
    for (const recent_pass &p : t.latest)
        latest.push_back(&p);
    // Compares the start times as stored, so they must share one format in which a later time
    // compares greater. Passes with the same start keep the tally's order, which makes the page
    // come out the same from run to run.
    std::stable_sort(latest.begin(), latest.end(), [](const recent_pass *a, const recent_pass *b) {
        return a->started > b->started;
    });
    // The heading counts the passes actually listed, so it stays true when there are fewer than
    // the tally may hold.
    std::string s = "<h2>The latest " + whole(static_cast<long long>(latest.size())) +
                    " passes, newest first</h2>\n";
    if (latest.empty())
        return s + "<p>No passes.</p>\n";
    s += "<table id=\"latest\"><thead><tr><th>Started (UTC)</th><th>Station</th><th>Serial "
         "number</th><th>Verdict</th><th>Failures</th></tr></thead><tbody>\n";
    for (const recent_pass *p : latest) {
        // The style sheet colours the cells of passed and failed verdicts; the other classes have
        // no rule for table cells and keep the normal text colour.
        std::string cls = p->verdict == verdict::not_opened ? "not-opened" : p->verdict;
        s += "<tr><td>" + html_text(p->started) + "</td><td>" +
             (p->has_station ? html_text(p->station) : "") + "</td><td>" +
             (p->has_serial ? html_text(p->serial) : "") + "</td><td class=\"verdict-" + cls +
             "\">" + html_text(p->verdict) + "</td><td>" + html_text(p->failures) + "</td></tr>\n";
    }
    return s + "</tbody></table>\n";
}

// Stations or operators: a row each, with its first-pass yield drawn as a bar.
std::string groups_table(const json &rows, const char *key, const char *title, const char *none)
{
    // The key has three uses: the field that names the row, the table's id with an "s" added, and
    // the data attribute. "station" thus gives the id "stations" and the attribute data-station.
    // The div opened here must be closed on both return paths, because it is one column of the
    // page's pair.
    std::string s = std::string("<div><h2>") + title + "</h2>\n";
    if (rows.empty())
        return s + "<p>No passes name one.</p></div>\n";
    s += std::string("<table id=\"") + key + "s\"><thead><tr><th>" + title +
         "</th><th>Passes</th><th>Yield</th><th>Units</th><th>First-pass yield</th>"
         "<th>Median duration</th></tr></thead><tbody>\n";
    for (const json &r : rows) {
        const std::string name =
            r[key].is_null() ? std::string(none) : html_text(r[key].get_ref<const std::string &>());
        // The rows carry no total, so the passes are the sum of the five verdicts, including those
        // that did not run to a pass or a fail.
        const long long passes =
            r[verdict::pass].get<long long>() + r[verdict::fail].get<long long>() +
            r[verdict::not_opened].get<long long>() + r[verdict::interrupted].get<long long>() +
            r[verdict::error].get<long long>();
        const json &fpy = r["first_pass_yield_percent"];
        // A missing yield is drawn as a bar of no width, with no percentage beside it. The small
        // SVG is 100 units wide, so the percentage is the width as it stands: 87.5 fills 87.5
        // units in red, and from 90 on the bar is green.
        const double shown = fpy.is_null() ? 0 : fpy.get<double>();
        s.append("<tr data-").append(key).append("=\"");
        s += name + "\" data-passes=\"" + whole(passes) + "\" data-yield=\"" +
             figure(r["yield_percent"]) + "\" data-fpy=\"" + figure(fpy) + "\" data-median=\"" +
             figure(r["median_duration_ms"]) + "\"><td>";
        s += name;
        s += "</td><td class=\"num\">" + whole(passes) + "</td><td class=\"num\">" +
             (r["yield_percent"].is_null() ? "" : figure(r["yield_percent"]) + "%") +
             "</td><td class=\"num\">" + figure(r["units"]) + "</td><td>" +
             "<svg width=\"100\" height=\"12\" viewBox=\"0 0 100 12\" role=\"img\" "
             "aria-label=\"first-pass yield\">"
             "<rect width=\"100\" height=\"12\" fill=\"#eee\"/><rect class=\"" +
             (shown < 90 ? "fail" : "pass") + "\" width=\"" + num(shown) +
             "\" height=\"12\"/></svg> " + (fpy.is_null() ? "" : figure(fpy) + "%") +
             "</td><td class=\"num\">" +
             (r["median_duration_ms"].is_null() ? "" : figure(r["median_duration_ms"]) + " ms") +
             "</td></tr>\n";
    }
    return s + "</tbody></table></div>\n";
}

// The name is both the visible caption and the data-tile value, so rewording a caption also
// changes what a program looks for. Value and note are inserted as they stand and must be escaped
// by the caller. cls may be empty, "bad" for a red value or "top" for smaller type that fits a
// long text.
std::string tile(const char *name, const std::string &value, const std::string &note,
                 const char *cls)
{
    return std::string("<div class=\"tile ") + cls + "\"><span>" + name +
           "</span><strong data-tile=\"" + name + "\">" + value + "</strong><span>" + note +
           "</span></div>\n";
}

// Tells a yield that does not exist from one that is zero: null gives "none", 0 gives "0%".
std::string percent_or_none(const json &j)
{
    return j.is_null() ? std::string("none") : figure(j) + "%";
}

std::string tiles(const json &f)
{
    const json &units = f["units"];
    const long long seen = units["seen"].get<long long>();
    const json &first = units["first_pass_yield"];
    const json &last = units["last_pass_yield"];
    const auto failing = static_cast<long long>(units["still_failing"].size());
    std::string top_failure = "none";
    std::string top_note;
    const json &modes = f["failure_modes"]["modes"];
    // The first entry is taken as the top failure, so both lists must come most frequent first.
    // Failure modes, which count units, are preferred; single checks, which count failures, stand
    // in when there is no mode. With neither, the tile says "none" and has no note.
    if (!modes.empty()) {
        top_failure = html_text(modes[0]["mode"].get_ref<const std::string &>());
        top_note = figure(modes[0]["units"]) + " units, " + figure(modes[0]["share_percent"]) +
                   "% of those that failed";
    } else if (!f["checks"].empty()) {
        top_failure = html_text(f["checks"][0]["name"].get_ref<const std::string &>());
        top_note = figure(f["checks"][0]["failures"]) + " failures";
    }
    std::string s = "<section class=\"tiles\">\n";
    s += tile("First-pass yield", percent_or_none(first["percent"]),
              figure(first["passed"]) + " of " + whole(seen) + " units passed their first attempt",
              "");
    s += tile("Final yield", percent_or_none(last["percent"]),
              figure(last["passed"]) + " of " + whole(seen) + " units passed their latest attempt",
              "");
    s += tile("Units tested", whole(seen),
              figure(f["passes"]) + " passes, yield " + percent_or_none(f["yield"]["percent"]), "");
    s += tile("Units still failing", whole(failing), "their latest attempt failed",
              failing > 0 ? "bad" : "");
    s += tile("Top failure", top_failure, top_note, "top");
    return s + "</section>\n";
}

std::string header(const json &f, const page_source &source)
{
    std::string s = "<header>\n<h1>kesta: pass summary</h1>\n<p>Period (UTC, offset +00:00): ";
    // The end of the period is read only when there is a start, so the two must be null together
    // or set together.
    s += f["from"].is_null()
             ? std::string("no passes")
             : "<span data-figure=\"from\">" + html_text(f["from"].get<std::string>()) +
                   "</span> to <span data-figure=\"to\">" + html_text(f["to"].get<std::string>()) +
                   "</span>";
    s += "</p>\n<p>From ";
    for (std::size_t i = 0; i < source.files.size(); ++i)
        s += (i == 0 ? "" : ", ") + std::string("<code data-file>") + html_text(source.files[i]) +
             "</code>";
    s += "; filters: ";
    // Says "none" in words, and the loop after it then adds nothing. File names and filters come
    // from outside the page, so each is escaped as it is added.
    if (source.filters.empty())
        s += "none";
    for (std::size_t i = 0; i < source.filters.size(); ++i)
        s += (i == 0 ? "" : ", ") + std::string("<code data-filter>") +
             html_text(source.filters[i]) + "</code>";
    s += "</p>\n<p>Made <span data-figure=\"made\">" + html_text(source.made) +
         "</span> (UTC)</p>\n";
    const json &y = f["yield"];
    // Two counts are given because the yield is taken over the passes that ran the checks, which
    // can be fewer than the passes in the records.
    s += "<p>Yield <strong data-figure=\"yield\">" +
         (y["percent"].is_null() ? std::string("none") : figure(y["percent"]) + "%") +
         "</strong> over <span data-figure=\"ran\">" + figure(y["ran"]) +
         "</span> passes that ran the checks, of <span data-figure=\"passes\">" +
         figure(f["passes"]) + "</span> passes.</p>\n</header>\n";
    return s;
}

// The page of one unit: every attempt in time order, where, by whom, what
// failed, and its A0 readings against the limits.
std::string unit_page(const json &f, const tally &t, const page_source &source)
{
    // Pointers into the tally, as in latest_table(), but sorted oldest first. The tiles below rely
    // on that order, taking the front as the first attempt and the back as the latest.
    std::vector<const unit_attempt *> attempts;
    for (const unit_attempt &a : t.attempts)
        attempts.push_back(&a);
    std::stable_sort(
        attempts.begin(), attempts.end(),
        [](const unit_attempt *a, const unit_attempt *b) { return a->started < b->started; });
    const std::string serial = html_text(source.unit);
    std::string s = "<h2>Unit <span data-figure=\"unit\">" + serial + "</span></h2>\n";
    const std::string latest =
        attempts.empty() ? std::string("none") : html_text(attempts.back()->verdict);
    // The tiles are written even when the unit has no attempts. Each use of front() or back() is
    // therefore behind a test for empty, since calling them on an empty vector is undefined.
    s += "<section class=\"tiles\">\n" +
         tile("Attempts", whole(static_cast<long long>(attempts.size())), "passes on this unit",
              "") +
         tile("First attempt",
              attempts.empty() ? std::string("none") : html_text(attempts.front()->verdict),
              attempts.empty() ? std::string() : html_text(attempts.front()->started), "") +
         tile("Latest attempt", latest,
              attempts.empty() ? std::string() : html_text(attempts.back()->started),
              latest == verdict::fail ? "bad" : "") +
         "</section>\n";
    // A0 over the attempts, with the limits.
    std::vector<const unit_attempt *> read;
    // Attempts without a reading are left out of the chart altogether. Its points are evenly
    // spaced among those that have one: if the second of three attempts has none, two points are
    // drawn, and the tooltip's start time tells which attempts they are.
    for (const unit_attempt *a : attempts)
        if (a->has_a0)
            read.push_back(a);
    const json &limits = f["analogue_a0"]["limits"];
    if (!read.empty()) {
        double lo = static_cast<double>(read.front()->a0);
        double hi = lo;
        for (const unit_attempt *a : read) {
            lo = std::min(lo, static_cast<double>(a->a0));
            hi = std::max(hi, static_cast<double>(a->a0));
        }
        // The limits widen the scale even when the readings lie far within them, so that both
        // lines can be seen.
        if (!limits.is_null()) {
            lo = std::min(lo, limits["low"].get<double>());
            hi = std::max(hi, limits["high"].get<double>());
        }
        // A tenth of the range on each side, at least 1: values from 500 to 600 give a scale from
        // 490 to 610. A single reading without limits gets a range of 2, so y_of does not divide
        // by zero.
        const double pad = std::max(1.0, (hi - lo) * 0.1);
        lo -= pad;
        hi += pad;
        const double h = 220;
        const auto x_of = [&](std::size_t i) {
            return left +
                   plot_width * (static_cast<double>(i) + 0.5) / static_cast<double>(read.size());
        };
        // hi lies at y = 16 and lo at 200, twenty units above the lower edge of the SVG.
        const auto y_of = [&](double v) { return top + (h - top - 20) * (hi - v) / (hi - lo); };
        s += "<h2>A0 at each attempt</h2>\n<svg id=\"chart-unit-a0\" viewBox=\"0 0 " +
             num(chart_width) + " " + num(h) + "\" width=\"" + num(chart_width) + "\" height=\"" +
             num(h) +
             "\" role=\"img\" aria-label=\"A0 at each attempt\" "
             "xmlns=\"http://www.w3.org/2000/svg\">";
        if (!limits.is_null())
            for (const char *side : {"low", "high"}) {
                const double v = limits[side].get<double>();
                s += "<line class=\"limit\" x1=\"" + num(left) + "\" x2=\"" +
                     num(left + plot_width) + "\" y1=\"" + num(y_of(v)) + "\" y2=\"" +
                     num(y_of(v)) + "\"/><text x=\"" + num(left + plot_width + 4) + "\" y=\"" +
                     num(y_of(v) + 4) + "\">" + side + " " + num(v) + "</text>";
            }
        std::string line;
        for (std::size_t i = 0; i < read.size(); ++i)
            line +=
                (i ? " " : "") + num(x_of(i)) + "," + num(y_of(static_cast<double>(read[i]->a0)));
        s += "<polyline class=\"series\" points=\"" + line + "\"/>";
        for (std::size_t i = 0; i < read.size(); ++i) {
            // A reading equal to a limit passes, so the comparisons are strict, in agreement with
            // the histogram. Without limits every point is an ordinary one.
            const bool out = !limits.is_null() && (read[i]->a0 < limits["low"].get<long long>() ||
                                                   read[i]->a0 > limits["high"].get<long long>());
            s += "<circle class=\"" + std::string(out ? "rule-break" : "point") + "\" cx=\"" +
                 num(x_of(i)) + "\" cy=\"" + num(y_of(static_cast<double>(read[i]->a0))) +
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
    // Absent values leave their cell empty, so an A0 reading of 0 is still shown as 0 and cannot
    // be taken for a missing one.
    for (const unit_attempt *a : attempts) {
        const std::string cls = a->verdict == verdict::not_opened ? "not-opened" : a->verdict;
        s += "<tr><td>" + html_text(a->started) + "</td><td>" + html_text(a->station) +
             "</td><td>" + html_text(a->operator_name) + "</td><td class=\"verdict-" +
             html_text(cls) + "\">" + html_text(a->verdict) + "</td><td>" + html_text(a->failures) +
             "</td><td>" + (a->has_a0 ? whole(a->a0) : "") + "</td><td>" +
             (a->has_duration ? whole(a->duration_ms) + " ms" : "") + "</td></tr>\n";
    }
    return s + "</tbody></table>\n";
}

} // namespace

// Joins the sections into one string in memory and writes it with a single call. f holds the
// computed figures, text the same figures as plain text, and t the individual passes for the
// tables that list them. The stream is left open for the caller.
void print_report(const json &f, const std::string &text, const tally &t, const page_source &source,
                  std::FILE *out)
{
    // With default-src 'none' anything not named is refused. Inline styles have to be allowed
    // because the style sheet is embedded here and the stations' legend colours are style
    // attributes; without that the page would lose its layout and those colours.
    std::string s = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                    // Nothing runs and nothing is fetched: the page stands alone.
                    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
                    "style-src 'unsafe-inline'\">\n"
                    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                    "<title>kesta: pass summary</title>\n<style>";
    s += style;
    s += "</style>\n</head>\n<body>\n";
    s += header(f, source);
    // A report on one unit is a shorter page that closes itself and returns here, sharing just the
    // head and header with the full one. A section added further down does not appear on it.
    if (!source.unit.empty()) {
        s += unit_page(f, t, source);
        s += "<details><summary>The figures as text</summary>\n<pre id=\"summary\">" +
             html_entities(text) + "</pre>\n</details>\n</body>\n</html>\n";
        std::fwrite(s.data(), 1, s.size(), out);
        return;
    }
    s += tiles(f);
    s += periods_chart(f["periods"], f["station_periods"]);
    // Each pair is two columns that wrap on a narrow screen. groups_table() brings its own div for
    // a column, while pareto_chart() does not and is wrapped in one here.
    s += "<div class=\"pair\">\n";
    s += groups_table(f["station_table"], "station", "Stations", "no station");
    s += groups_table(f["operators"], "operator", "Operators", "no operator");
    s += "</div>\n<div class=\"pair\">\n<div>";
    // The braces fill pareto_kind by position: id, title, name key, count key, data attribute, and
    // the text for an empty list. Since they are all strings, the compiler does not notice two
    // that are swapped.
    s += pareto_chart(f["checks"], {"chart-pareto", "Failures by check, with the cumulative share",
                                    "name", "failures", "data-check", "No failures."});
    s += "</div>\n<div>";
    s += pareto_chart(f["failure_modes"]["modes"],
                      {"chart-modes", "Units by failure mode (the checks that failed together)",
                       "mode", "units", "data-mode", "No unit failed."});
    s += "</div>\n</div>\n";
    s += a0_chart(f["analogue_a0"]);
    s += control_charts(f["a0_control"]);
    s += units_part(f["units"]);
    s += sockets_part(f);
    s += latest_table(t);
    // The plain text is escaped on its way into the pre element, which keeps its line breaks and
    // columns. It is folded away, as it repeats the figures above.
    s += "<details><summary>The figures as text</summary>\n<pre id=\"summary\">" +
         html_entities(text) + "</pre>\n</details>\n";
    s += "</body>\n</html>\n";
    std::fwrite(s.data(), 1, s.size(), out);
}

} // namespace summary
