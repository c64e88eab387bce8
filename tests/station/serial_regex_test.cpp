// A serial's pattern matched without backtracking: the serials it takes are
// those ECMAScript takes, and a label never costs more than a step a state a byte.

#include "serial_regex.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>

namespace {

// Each label is a run of A closed by "!", which leaves every pattern without a match only at the
// end. A backtracking matcher would then try each way of dividing the run among the nested
// repeats; here the work must stay within a product of the two sizes.
TEST(SerialRegex, TakesTheTimeOfItsSizeOnPatternsThatBacktrack) {
    // Each takes a backtracking matcher time exponential in the label.
    for (const char* pattern :
         {"([A-Z0-9]+-?)+", "(A*)*B", "(A|A)*B", "(A|AA)+$", "(.*)*B", "(\\w+\\s?)+$", "(A?){64}A{64}"}) {
        const auto regex = SerialRegex::Make(pattern);
        ASSERT_TRUE(regex) << pattern << ": " << regex.Reason();
        for (const std::size_t letters : {40u, 63u, 255u}) {
            const std::string label = std::string(letters, 'A') + "!";
            std::size_t steps = 0;
            EXPECT_FALSE(regex->Matches(label, &steps)) << pattern;
            // One round of states for each byte and one for the position after the last: 255
            // letters and the "!" allow 257 times Size() steps.
            EXPECT_LE(steps, (label.size() + 1) * regex->Size()) << pattern << " on " << letters;
        }
    }
}

// The same verdict as std::regex_match on patterns small enough for it.
void ExpectSameAsEcmaScript(const std::string& pattern, const std::vector<std::string>& texts) {
    // A pattern given here must be valid for both sides: a refusal by SerialRegex ends only this
    // helper, so the caller goes on to its next pattern, while std::regex throws.
    const auto ours = SerialRegex::Make(pattern);
    ASSERT_TRUE(ours) << pattern << ": " << ours.Reason();
    const std::regex theirs(pattern, std::regex::ECMAScript);
    for (const std::string& text : texts)
        EXPECT_EQ(ours->Matches(text), std::regex_match(text, theirs)) << pattern << " on \"" << text << '"';
}

TEST(SerialRegex, MatchesWhatEcmaScriptMatches) {
    // Several texts exist for one pattern: "\b" is a backspace for the class [\b], "aaaaaa" is the
    // six that a{2}{3} asks for, and "\xc3\xa4" is two bytes, which ".." must match because
    // matching goes by byte.
    const std::vector<std::string> texts = {
        "",   "a",          "aa",        "aaa",     "aaaaaa",   "ab", "abc", "abbc",     "b",  "c",
        "AB", "A",          "-",         "]",       "}",        "/",  "AB ", "a1_",      "5",  "\b",
        "x",  "4K-0012345", "AB-1234-C", "AB-1234", "AB-1234-", "SN", "SN1", "\xc3\xa4", "a-b"};
    // Besides plain serials these are the corners of the syntax: repeats of repeats, lazy repeats,
    // brackets and hyphens standing for themselves, anchors where they can never hold, and
    // alternatives or groups that are empty.
    for (const char* pattern : {"4K-[0-9]{7}",
                                "SN[0-9]+",
                                "[A-Z]{2}-[0-9]{4}(-[A-Z])?",
                                "a**",
                                "a{2}{3}",
                                "]",
                                "}",
                                "[a-]",
                                "[-a]",
                                "[\\w-]+",
                                "\\/",
                                "\\-",
                                "x{0}",
                                "a{1}?",
                                "a??",
                                "a{2}?",
                                "a{2,}",
                                "a{0,2}b{1,}c?",
                                "(ab){1,3}",
                                "\\bAB\\b",
                                "\\BA",
                                "A\\B",
                                "^A$",
                                "A^",
                                "$A",
                                "^$",
                                "a|",
                                "()",
                                "(?:ab|a)(?:c|bc)",
                                "[^0-9]+",
                                ".+",
                                "\\d|\\D\\D|\\s",
                                "\\S\\w\\W?",
                                "[\\x41-\\x5A]+",
                                "\\x2D",
                                "[\\]]",
                                "[\\b]",
                                "(a|b|)+c",
                                "[^\\d\\s]*",
                                "\xc3\xa4",
                                "[\xc3\xa4]+",
                                "..",
                                "a*?b+?",
                                "(a*)*",
                                "[A-Z0-9]+(-[A-Z0-9]+)*",
                                "(|a)+b",
                                "a{0}b"})
        ExpectSameAsEcmaScript(pattern, texts);
}

// Patterns of groups, alternatives, classes, anchors and repeats, nested; a
// group is repeated a bounded number of times only, as std::regex can loop
// for good on an unbounded repeat of a group that may match nothing.
std::string RandomPattern(std::mt19937& random, int depth) {
    // Each atom takes exactly one byte, so even an unbounded repeat of it moves forward at every
    // turn.
    static const char* const atoms[] = {"a", "b", "-", ".", "[ab]", "[^a]", "\\w", "[a-]"};
    // The places matter, since groups pick by index below. The empty entry is there twice, so an
    // atom stays unrepeated in two of nine draws.
    static const char* const repeats[] = {"", "", "*", "+", "?", "{2}", "{0,2}", "{1,}", "*?"};
    static const char* const anchors[] = {"^", "$", "\\b", "\\B"};
    std::string pattern;
    const unsigned terms = 1 + random() % 3;
    for (unsigned i = 0; i < terms; ++i) {
        const unsigned kind = random() % 10;
        if (kind == 0) {
            pattern += anchors[random() % 4];
            // An anchor is added without a repeat.
            continue;
        }
        // Two draws in ten make a group, but only down to depth 3; there the same draws give an
        // atom, which ends the recursion.
        if (kind < 3 && depth < 3) {
            pattern += random() % 2 ? "(" : "(?:";
            pattern += RandomPattern(random, depth + 1);
            if (random() % 2) {
                // Built up: GCC 12 takes a literal plus a string for an overlapping copy.
                pattern += '|';
                pattern += RandomPattern(random, depth + 1);
            }
            pattern += ")";
            // Index 0 or 4 to 6, that is nothing, "?", "{2}" or "{0,2}": the bounded entries.
            pattern += repeats[random() % 2 ? 0 : 4 + random() % 3];
        } else {
            pattern += atoms[random() % 8];
            pattern += repeats[random() % 9];
        }
    }
    return pattern;
}

TEST(SerialRegex, MatchesWhatEcmaScriptMatchesOnPatternsMadeAtRandom) {
    std::vector<std::string> texts = {""};
    // Extends the list from its own front, one letter at a time, which yields every string over
    // the three letters up to length 5: 1 + 3 + 9 + 27 + 81 + 243 = 364.
    for (std::size_t from = 0; texts.size() < 364; ++from)
        for (const char c : {'a', 'b', '-'}) texts.push_back(texts[from] + c);
    // With a fixed seed, and plain remainders instead of library distributions, the same 500
    // patterns come up in every run, so a failure can be repeated.
    std::mt19937 random(46);
    for (int i = 0; i < 500; ++i) ExpectSameAsEcmaScript(RandomPattern(random, 0), texts);
}

}  // namespace
