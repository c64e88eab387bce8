/*
 * Matches a whole text against a compiled program by carrying the set of live states from byte to
 * byte, with no backtracking. Make compiles the pattern; Matches seeds state 0, lets each byte
 * state that accepts the current byte seed its successor, and asks at the end whether an accepting
 * state is left. Frontier follows the steps that read nothing.
 */
#include "serial_regex.h"

#include <cstdint>
#include <limits>
#include <vector>

namespace {

// Out of range counts as no word byte, so either edge of the text can be a boundary.
bool IsWordByte(const std::string& text, std::size_t at) {
    if (at >= text.size()) return false;
    const char c = text[at];
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool Holds(RegexOp op, const std::string& text, std::size_t at) {
    // For "a1" the boundaries are at 0 and 2, not at 1.
    const bool boundary = IsWordByte(text, at - 1) != IsWordByte(text, at);  // at - 1 wraps to out of range
    switch (op) {
        case RegexOp::Begin:
            return at == 0;
        case RegexOp::End:
            return at == text.size();
        case RegexOp::Boundary:
            return boundary;
        case RegexOp::NotBoundary:
            return !boundary;
        default:
            return false;
    }
}

// The states a position holds: those that read a byte or accept, reached
// from the seeds without reading; each state entered once a position.
class Frontier {
public:
    // Keeps references only: program and text must outlive it.
    Frontier(const RegexProgram& program, const std::string& text)
        : m_program(program), m_text(text), m_entered(program.steps.size(), kNever) {}

    // Appends to into without clearing it, so several seeds can share one position. Positions must
    // not go back between calls, since the marks in m_entered are never reset.
    void Enter(std::uint32_t seed, std::size_t at, std::vector<std::uint32_t>& into) {
        m_stack.assign(1, seed);
        while (!m_stack.empty()) {
            const std::uint32_t pc = m_stack.back();
            m_stack.pop_back();
            // Ends loops that read nothing, and drops a state reached by two paths.
            if (m_entered[pc] == at) continue;
            m_entered[pc] = at;
            ++m_steps;
            const RegexStep& step = m_program.steps[pc];
            switch (step.op) {
                case RegexOp::Byte:
                case RegexOp::Match:
                    into.push_back(pc);
                    break;
                case RegexOp::Split:
                    m_stack.push_back(step.y);
                    m_stack.push_back(step.x);
                    break;
                case RegexOp::Jump:
                    m_stack.push_back(step.x);
                    break;
                default:
                    // An assertion reads no byte, so its successor is entered at the same
                    // position; a failed one ends this path.
                    if (Holds(step.op, m_text, at)) m_stack.push_back(pc + 1);
                    break;
            }
        }
    }
    std::size_t Steps() const { return m_steps; }

private:
    static constexpr std::size_t kNever = std::numeric_limits<std::size_t>::max();

    const RegexProgram& m_program;
    const std::string& m_text;
    std::vector<std::size_t> m_entered;  // the position each state was last entered at
    std::vector<std::uint32_t> m_stack;
    std::size_t m_steps = 0;
};

}  // namespace

Result<SerialRegex> SerialRegex::Make(const std::string& pattern) {
    auto program = CompileRegex(pattern);
    if (!program) return Result<SerialRegex>::Failure(program.Reason(), program.Code());
    return SerialRegex(std::move(*program));
}

bool SerialRegex::Matches(const std::string& text, std::size_t* steps) const {
    Frontier frontier(m_program, text);
    std::vector<std::uint32_t> current;
    std::vector<std::uint32_t> next;
    frontier.Enter(0, 0, current);
    for (std::size_t at = 0; at < text.size() && !current.empty(); ++at) {
        // Unsigned, or a byte above 127 could become a negative index.
        const auto byte = static_cast<unsigned char>(text[at]);
        next.clear();
        for (const std::uint32_t pc : current) {
            const RegexStep& step = m_program.steps[pc];
            // A Match state reads nothing and drops out here, so a mere prefix does not count.
            // With the steps Byte {a}, Match and the text "ab", 'a' leads to Match, 'b' leaves
            // next empty, and the answer is false.
            if (step.op == RegexOp::Byte && m_program.sets[step.x][byte]) frontier.Enter(pc + 1, at + 1, next);
        }
        current.swap(next);
    }
    if (steps) *steps = frontier.Steps();
    // Left early, current is empty; otherwise it holds the states at the end.
    for (const std::uint32_t pc : current) {
        if (m_program.steps[pc].op == RegexOp::Match) return true;
    }
    return false;
}
