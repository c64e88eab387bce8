#include "release_texts.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace {

// Bytes of its own, handed on first, then those of the rest (if any).
class PrefixedReader : public ByteReader {
public:
    PrefixedReader(std::string prefix, std::unique_ptr<ByteReader> rest)
        : m_prefix(std::move(prefix)), m_rest(std::move(rest)) {}
    Result<std::size_t> Read(std::span<std::uint8_t> into) override {
        if (m_at < m_prefix.size()) {
            const std::size_t count = std::min(into.size(), m_prefix.size() - m_at);
            std::copy_n(m_prefix.begin() + static_cast<std::ptrdiff_t>(m_at), count, into.begin());
            m_at += count;
            return count;
        }
        return m_rest ? m_rest->Read(into) : Result<std::size_t>(std::size_t{0});
    }

private:
    std::string m_prefix;
    std::size_t m_at = 0;
    std::unique_ptr<ByteReader> m_rest;
};

class CrLfReader : public ByteReader {
public:
    explicit CrLfReader(std::unique_ptr<ByteReader> inner) : m_inner(std::move(inner)), m_raw(kPiece) {}
    Result<std::size_t> Read(std::span<std::uint8_t> into) override {
        if (m_at == m_pending.size()) {
            const auto got = m_inner->Read(m_raw);
            if (!got || *got == 0) return got;
            m_pending.clear();
            m_at = 0;
            for (std::size_t i = 0; i < *got; ++i) {
                if (m_raw[i] == '\n' && m_last != '\r') m_pending.push_back('\r');
                m_pending.push_back(m_raw[i]);
                m_last = m_raw[i];
            }
        }
        const std::size_t count = std::min(into.size(), m_pending.size() - m_at);
        std::copy_n(m_pending.begin() + static_cast<std::ptrdiff_t>(m_at), count, into.begin());
        m_at += count;
        return count;
    }

private:
    std::unique_ptr<ByteReader> m_inner;
    std::vector<std::uint8_t> m_raw, m_pending;
    std::size_t m_at = 0;
    int m_last = -1;
};

// How long the packer's lines are that text begins with, or 0: the first
// three lines of text must be there whole (or be all of it).
std::size_t PackerLinesLength(std::string_view text) {
    std::size_t at = 0;
    std::vector<std::string_view> lines;
    while (lines.size() < 3 && at < text.size()) {
        const auto end = std::min(text.find('\n', at), text.size());
        std::string_view line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        at = end + 1;
    }
    // Any title and image name the packer wrote are printable: no line end within them.
    if (lines.size() < 3 || !lines[0].starts_with("Brivane ") || !lines[1].starts_with(kPackedBy) ||
        !lines[2].empty()) {
        return 0;
    }
    return std::min(at, text.size());
}

// The packer's lines are short, so only the text's first 64 KiB are held to
// find them.
class ReleaseReadmeReader : public ByteReader {
public:
    explicit ReleaseReadmeReader(std::unique_ptr<ByteReader> inner) : m_inner(std::move(inner)) {}
    Result<std::size_t> Read(std::span<std::uint8_t> into) override {
        if (!m_decided) {
            if (const Status skipped = SkipPackerLines(); !skipped)
                return Result<std::size_t>::Failure(skipped.Reason());
            m_decided = true;
        }
        if (m_at < m_head.size()) {
            const std::size_t count = std::min(into.size(), m_head.size() - m_at);
            std::copy_n(m_head.begin() + static_cast<std::ptrdiff_t>(m_at), count, into.begin());
            m_at += count;
            return count;
        }
        return m_ended ? Result<std::size_t>(std::size_t{0}) : m_inner->Read(into);
    }

private:
    static constexpr std::size_t kHead = 64 * 1024;
    Status SkipPackerLines() {
        std::vector<std::uint8_t> piece(kPiece);
        for (;;) {
            while (!m_ended && m_head.size() < kHead && std::count(m_head.begin(), m_head.end(), '\n') < 3) {
                const auto got = m_inner->Read(std::span(piece).first(kHead - m_head.size()));
                if (!got) return Failed(got.Reason());
                if (*got == 0) m_ended = true;
                m_head.append(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(*got));
            }
            if (!m_ended && std::count(m_head.begin(), m_head.end(), '\n') < 3) return Done{};  // lines too long
            const std::size_t length = PackerLinesLength(m_head);
            if (length == 0) return Done{};
            m_head.erase(0, length);
        }
    }

    std::unique_ptr<ByteReader> m_inner;
    std::string m_head;
    std::size_t m_at = 0;
    bool m_decided = false, m_ended = false;
};

}  // namespace

std::unique_ptr<ByteReader> PrefixedText(std::string text, std::unique_ptr<ByteReader> rest) {
    return std::make_unique<PrefixedReader>(std::move(text), std::move(rest));
}

std::unique_ptr<ByteReader> WithCrLf(std::unique_ptr<ByteReader> inner) {
    return std::make_unique<CrLfReader>(std::move(inner));
}

std::unique_ptr<ByteReader> ReleaseReadme(std::unique_ptr<ByteReader> inner) {
    return std::make_unique<ReleaseReadmeReader>(std::move(inner));
}
