#include "regex_node.h"

namespace {

// Thompson's construction; counted repeats are written out, so the size is
// capped, and so is the work (an empty group repeated need write nothing).
class Compiler {
public:
    bool Compile(const RegexNode& root) {
        Emit(root);
        Add({RegexOp::Match});
        return !m_over;
    }
    RegexProgram Program() { return std::move(m_program); }

private:
    std::uint32_t Here() const { return static_cast<std::uint32_t>(m_program.steps.size()); }
    std::uint32_t Add(RegexStep step) {
        m_program.steps.push_back(step);
        if (m_program.steps.size() > kRegexMaxSteps) m_over = true;
        return Here() - 1;
    }
    void Emit(const RegexNode& node);
    void Alternatives(const RegexNode& node);
    void Repeat(const RegexNode& node);
    // A way round body: Split to it or past it (and back, when it loops).
    void Optional(const RegexNode& body, bool loops) {
        const auto split = Add({RegexOp::Split});
        m_program.steps[split].x = split + 1;
        Emit(body);
        if (loops) Add({RegexOp::Jump, split});
        m_program.steps[split].y = Here();
    }

    RegexProgram m_program;
    std::size_t m_work = 0;
    bool m_over = false;
};

void Compiler::Emit(const RegexNode& node) {
    if (m_over || ++m_work > 16 * kRegexMaxSteps) {
        m_over = true;
        return;
    }
    switch (node.kind) {
        case RegexNode::Kind::Set:
            Add({RegexOp::Byte, static_cast<std::uint32_t>(m_program.sets.size())});
            m_program.sets.push_back(node.set);
            break;
        case RegexNode::Kind::Assert:
            Add({node.anchor});
            break;
        case RegexNode::Kind::Concat:
            for (const RegexNode& child : node.children) Emit(child);
            break;
        case RegexNode::Kind::Alt:
            Alternatives(node);
            break;
        case RegexNode::Kind::Repeat:
            Repeat(node);
            break;
    }
}

void Compiler::Alternatives(const RegexNode& node) {
    std::vector<std::uint32_t> jumps;
    for (std::size_t i = 0; i + 1 < node.children.size(); ++i) {
        const auto split = Add({RegexOp::Split});
        m_program.steps[split].x = split + 1;
        Emit(node.children[i]);
        jumps.push_back(Add({RegexOp::Jump}));
        m_program.steps[split].y = Here();
    }
    Emit(node.children.back());
    for (const auto jump : jumps) m_program.steps[jump].x = Here();
}

void Compiler::Repeat(const RegexNode& node) {
    const RegexNode& body = node.children.front();
    for (int i = 0; i < node.min && !m_over; ++i) Emit(body);
    if (node.max == RegexNode::kForever) {
        Optional(body, true);
        return;
    }
    for (int i = node.min; i < node.max && !m_over; ++i) Optional(body, false);
}

}  // namespace

Result<RegexProgram> CompileRegex(const std::string& pattern) {
    const auto root = ParseRegex(pattern);
    if (!root) return Result<RegexProgram>::Failure(root.Reason(), root.Code());
    Compiler compiler;
    if (!compiler.Compile(*root))
        return Result<RegexProgram>::Failure("it needs over 4096 states; a serial's pattern is matched with fewer",
                                             kRegexRefused);
    return compiler.Program();
}
