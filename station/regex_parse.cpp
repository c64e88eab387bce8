#include <algorithm>

#include "regex_node.h"

namespace {

// Braces by their codes, so that no unmatched brace stands in the code's text.
constexpr char kOpenBrace = '\x7b';
constexpr char kCloseBrace = '\x7d';

using Bytes = std::bitset<256>;
constexpr int kMaxCount = 100000;  // any count beyond it is too large anyway
constexpr int kMaxGroups = 64;     // nested groups: the parser recurses on them
constexpr int kMaxDepth = 256;     // nested nodes: the compiler recurses on them

RegexNode SetNode(const Bytes& set) {
    RegexNode node;
    node.kind = RegexNode::Kind::Set;
    node.set = set;
    return node;
}

RegexNode AssertNode(RegexOp anchor) {
    RegexNode node;
    node.kind = RegexNode::Kind::Assert;
    node.anchor = anchor;
    return node;
}

Bytes Span(unsigned from, unsigned to) {
    Bytes set;
    for (unsigned c = from; c <= to; ++c) set.set(c);
    return set;
}

Bytes One(unsigned byte) { return Span(byte, byte); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

unsigned HexValue(char c) {
    if (IsDigit(c)) return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    return 16;
}

// As ECMAScript's \d, \w, \s for char in the "C" locale.
std::optional<Bytes> ClassEscape(char c) {
    const Bytes digits = Span('0', '9');
    const Bytes word = digits | Span('a', 'z') | Span('A', 'Z') | One('_');
    const Bytes space = One(' ') | Span('\t', '\r');
    switch (c) {
        case 'd':
            return digits;
        case 'D':
            return ~digits;
        case 'w':
            return word;
        case 'W':
            return ~word;
        case 's':
            return space;
        case 'S':
            return ~space;
        default:
            return std::nullopt;
    }
}

// A member of a bracket: one byte, or a class (\d and the like).
struct Member {
    Bytes set;
    std::optional<unsigned> byte;
};

class Parser {
public:
    explicit Parser(const std::string& pattern) : m_text(pattern) {}
    std::optional<RegexNode> Whole();
    const std::string& Why() const { return m_why; }
    int Code() const { return m_code; }

private:
    std::optional<RegexNode> Alternation(int groups);
    std::optional<RegexNode> Sequence(int groups);
    std::optional<RegexNode> Atom(int groups);
    std::optional<RegexNode> Group(int groups);
    std::optional<RegexNode> Escape();
    std::optional<unsigned> EscapedByte(bool inBracket);
    std::optional<RegexNode> Bracket();
    bool BracketItem(Bytes& set);
    std::optional<Member> BracketMember();
    bool Quantify(RegexNode& atom);
    bool Braces(int& min, int& max);
    std::optional<int> Count();

    bool AtEnd() const { return m_at >= m_text.size(); }
    char Peek() const { return m_text[m_at]; }
    bool Take(char c) {
        if (AtEnd() || Peek() != c) return false;
        ++m_at;
        return true;
    }
    std::nullopt_t Fail(int code, std::string why) {
        if (m_why.empty()) {
            m_code = code;
            m_why = std::move(why);
        }
        return std::nullopt;
    }
    bool Refuse(int code, std::string why) {
        Fail(code, std::move(why));
        return false;
    }

    const std::string& m_text;
    std::size_t m_at = 0;
    std::string m_why;
    int m_code = 0;
};

std::optional<RegexNode> Parser::Whole() {
    auto node = Alternation(0);
    if (!node) return std::nullopt;
    if (!AtEnd()) return Fail(kRegexNoRegex, "a ')' closes no group");
    return node;
}

std::optional<RegexNode> Parser::Alternation(int groups) {
    if (groups > kMaxGroups) return Fail(kRegexRefused, "its groups nest deeper than 64");
    RegexNode alt;
    alt.kind = RegexNode::Kind::Alt;
    do {
        auto sequence = Sequence(groups);
        if (!sequence) return std::nullopt;
        alt.depth = std::max(alt.depth, sequence->depth + 1);
        alt.children.push_back(std::move(*sequence));
    } while (Take('|'));
    if (alt.children.size() == 1) return std::move(alt.children.front());
    return alt;
}

std::optional<RegexNode> Parser::Sequence(int groups) {
    RegexNode sequence;
    while (!AtEnd() && Peek() != '|' && Peek() != ')') {
        auto atom = Atom(groups);
        if (!atom) return std::nullopt;
        if (atom->kind == RegexNode::Kind::Assert) {
            if (!AtEnd() && (std::string("*+?") + kOpenBrace).find(Peek()) != std::string::npos)
                return Fail(kRegexNoRegex, "an anchor cannot be repeated");
        } else if (!Quantify(*atom)) {
            return std::nullopt;
        }
        if (atom->depth >= kMaxDepth) return Fail(kRegexRefused, "it nests deeper than 256");
        sequence.depth = std::max(sequence.depth, atom->depth + 1);
        sequence.children.push_back(std::move(*atom));
    }
    return sequence;
}

std::optional<RegexNode> Parser::Atom(int groups) {
    const char c = m_text[m_at++];
    switch (c) {
        case '.':
            return SetNode(~(One('\n') | One('\r')));
        case '^':
            return AssertNode(RegexOp::Begin);
        case '$':
            return AssertNode(RegexOp::End);
        case '(':
            return Group(groups);
        case '[':
            return Bracket();
        case '\\':
            return Escape();
        case '*':
        case '+':
        case '?':
        case kOpenBrace:
            return Fail(kRegexNoRegex, std::string("nothing to repeat before '") + c + "'");
        default:
            return SetNode(One(static_cast<unsigned char>(c)));
    }
}

std::optional<RegexNode> Parser::Group(int groups) {
    if (Take('?')) {
        if (Take('=') || Take('!'))
            return Fail(kRegexRefused, "a lookahead cannot be matched in time linear in the serial");
        if (!Take(':')) return Fail(kRegexNoRegex, "'(?' is followed by neither ':', '=' nor '!'");
    }
    auto inner = Alternation(groups + 1);
    if (!inner) return std::nullopt;
    if (!Take(')')) return Fail(kRegexNoRegex, "a '(' is not closed");
    return inner;
}

std::optional<RegexNode> Parser::Escape() {
    if (AtEnd()) return Fail(kRegexNoRegex, "'\\' ends the pattern");
    const char c = Peek();
    if (c == 'b' || c == 'B') {
        ++m_at;
        return AssertNode(c == 'b' ? RegexOp::Boundary : RegexOp::NotBoundary);
    }
    if (const auto set = ClassEscape(c)) {
        ++m_at;
        return SetNode(*set);
    }
    const auto byte = EscapedByte(false);
    if (!byte) return std::nullopt;
    return SetNode(One(*byte));
}

std::optional<unsigned> Parser::EscapedByte(bool inBracket) {
    if (AtEnd()) return Fail(kRegexNoRegex, "'\\' ends the pattern");
    const char c = m_text[m_at++];
    switch (c) {
        case 't':
            return '\t';
        case 'n':
            return '\n';
        case 'v':
            return '\v';
        case 'f':
            return '\f';
        case 'r':
            return '\r';
        case 'x': {
            if (m_at + 2 > m_text.size() || HexValue(m_text[m_at]) > 15 || HexValue(m_text[m_at + 1]) > 15)
                return Fail(kRegexNoRegex, "\\x takes two hex digits");
            const unsigned byte = HexValue(m_text[m_at]) * 16 + HexValue(m_text[m_at + 1]);
            m_at += 2;
            return byte;
        }
        case 'b':
            if (inBracket) return '\b';
            break;
        default:
            break;
    }
    const std::string escape = std::string("\\") + c;
    if (c >= '1' && c <= '9')
        return Fail(kRegexRefused, "a backreference (" + escape + ") cannot be matched in time linear in the serial");
    if (IsDigit(c) || IsLetter(c))
        return Fail(kRegexRefused, escape + " is not among the escapes a serial's pattern may use");
    return static_cast<unsigned char>(c);
}

std::optional<RegexNode> Parser::Bracket() {
    const bool negated = Take('^');
    if (!AtEnd() && Peek() == ']')
        return Fail(kRegexRefused, "an empty bracket ([] or [^]) is not among what a serial's pattern may use");
    Bytes set;
    while (!Take(']')) {
        if (AtEnd()) return Fail(kRegexNoRegex, "a '[' is not closed");
        if (!BracketItem(set)) return std::nullopt;
    }
    return SetNode(negated ? ~set : set);
}

bool Parser::BracketItem(Bytes& set) {
    if (Peek() == '[' && m_at + 1 < m_text.size() && std::string(":=.").find(m_text[m_at + 1]) != std::string::npos) {
        return Refuse(kRegexRefused, "a class such as [:alpha:] is not among what a serial's pattern may use");
    }
    const auto first = BracketMember();
    if (!first) return false;
    if (m_at + 1 >= m_text.size() || Peek() != '-' || m_text[m_at + 1] == ']') {
        set |= first->byte ? One(*first->byte) : first->set;
        return true;
    }
    ++m_at;
    const auto last = BracketMember();
    if (!last) return false;
    if (!first->byte || !last->byte) {
        return Refuse(kRegexNoRegex, "a range runs between two characters, not classes");
    }
    if (*first->byte > 0x7F || *last->byte > 0x7F) {
        return Refuse(kRegexRefused, "a range of bytes beyond ASCII is not among what a serial's pattern may use");
    }
    if (*first->byte > *last->byte) {
        return Refuse(kRegexNoRegex, "a range in brackets runs backwards");
    }
    set |= Span(*first->byte, *last->byte);
    return true;
}

std::optional<Member> Parser::BracketMember() {
    if (!Take('\\')) return Member{{}, static_cast<unsigned char>(m_text[m_at++])};
    if (!AtEnd()) {
        if (const auto set = ClassEscape(Peek())) {
            ++m_at;
            return Member{*set, std::nullopt};
        }
    }
    const auto byte = EscapedByte(true);
    if (!byte) return std::nullopt;
    return Member{{}, *byte};
}

bool Parser::Quantify(RegexNode& atom) {
    for (;;) {
        int min = 0;
        int max = RegexNode::kForever;
        if (Take('*')) {
        } else if (Take('+')) {
            min = 1;
        } else if (Take('?')) {
            max = 1;
        } else if (Take(kOpenBrace)) {
            if (!Braces(min, max)) return false;
        } else {
            return true;
        }
        Take('?');  // lazy: the same serials match
        RegexNode repeat;
        repeat.kind = RegexNode::Kind::Repeat;
        repeat.min = min;
        repeat.max = max;
        repeat.depth = atom.depth + 1;
        repeat.children.push_back(std::move(atom));
        atom = std::move(repeat);
        if (atom.depth >= kMaxDepth) {
            return Refuse(kRegexRefused, "it nests deeper than 256");
        }
    }
}

bool Parser::Braces(int& min, int& max) {
    const auto low = Count();
    if (!low) return Refuse(kRegexNoRegex, "a count in braces is no number");
    min = max = *low;
    if (Take(',')) {
        max = RegexNode::kForever;
        if (!AtEnd() && Peek() != kCloseBrace) {
            const auto high = Count();
            if (!high) return Refuse(kRegexNoRegex, "a count in braces is no number");
            max = *high;
        }
    }
    if (!Take(kCloseBrace)) return Refuse(kRegexNoRegex, "a count in braces is not closed");
    if (max != RegexNode::kForever && max < min) return Refuse(kRegexNoRegex, "a count in braces runs backwards");
    return true;
}

std::optional<int> Parser::Count() {
    if (AtEnd() || !IsDigit(Peek())) return std::nullopt;
    int count = 0;
    while (!AtEnd() && IsDigit(Peek())) count = std::min(kMaxCount, count * 10 + (m_text[m_at++] - '0'));
    return count;
}

}  // namespace

Result<RegexNode> ParseRegex(const std::string& pattern) {
    Parser parser(pattern);
    auto root = parser.Whole();
    if (!root) return Result<RegexNode>::Failure(parser.Why(), parser.Code());
    return std::move(*root);
}
