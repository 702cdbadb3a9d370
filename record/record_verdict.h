// A pass's verdict, the words the record spells it with, and a count of
// passes by verdict: one type for the console's tally at the end of a run and
// the summary's figures alike.
//
//   verdict              the five verdicts, in the order they are told
//   verdict_words        each verdict with its word in the record's "verdict"
//   word_of(v)           that word: "pass", "fail", "not opened",
//                        "interrupted", "error"
//   verdict_of_word(word, &v)  true, with v (unless null), when word is one
//                        of them
//   verdict_tally        passes counted by verdict: add(v), total(), of(v),
//                        and += to sum two of them
#ifndef KESTA_RECORD_VERDICT_H
#define KESTA_RECORD_VERDICT_H

#include <string_view>

enum class verdict { pass, fail, not_opened, interrupted, error };

struct verdict_word {
    verdict kind;
    const char *word;
};

inline constexpr verdict_word verdict_words[] = {
    {verdict::pass, "pass"},
    {verdict::fail, "fail"},
    {verdict::not_opened, "not opened"},
    {verdict::interrupted, "interrupted"},
    // The line went away in the pass: the station's fault, not the unit's.
    {verdict::error, "error"},
};

constexpr const char *word_of(verdict v)
{
    return verdict_words[static_cast<unsigned>(v)].word;
}

inline bool verdict_of_word(std::string_view word, verdict *v)
{
    for (const verdict_word &w : verdict_words)
        if (word == w.word) {
            if (v != nullptr)
                *v = w.kind;
            return true;
        }
    return false;
}

struct verdict_tally {
    long long pass = 0;
    long long fail = 0;
    long long not_opened = 0;
    long long interrupted = 0;
    long long error = 0;

    // A verdict's count, by the verdicts' order.
    static constexpr long long verdict_tally::*member(verdict v)
    {
        constexpr long long verdict_tally::*counts[] = {
            &verdict_tally::pass, &verdict_tally::fail, &verdict_tally::not_opened,
            &verdict_tally::interrupted, &verdict_tally::error};
        return counts[static_cast<unsigned>(v)];
    }
    long long of(verdict v) const { return this->*member(v); }
    void add(verdict v) { ++(this->*member(v)); }
    long long total() const { return pass + fail + not_opened + interrupted + error; }
    verdict_tally &operator+=(const verdict_tally &o)
    {
        pass += o.pass;
        fail += o.fail;
        not_opened += o.not_opened;
        interrupted += o.interrupted;
        error += o.error;
        return *this;
    }
};

#endif
