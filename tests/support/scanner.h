#pragma once
// What an operator scans, written to a station's standard input as a test goes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

// What the operator scans, written to brivane-flash's standard input as the
// test goes; End is the end of input.
class Scanner {
public:
    Scanner() { EXPECT_EQ(::pipe2(m_fds, O_CLOEXEC), 0); }
    ~Scanner() {
        End();
        ::close(m_fds[0]);
    }
    int Input() const { return m_fds[0]; }
    void Scan(const std::string& line) const {
        const std::string text = line + "\n";
        EXPECT_EQ(::write(m_fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void End() {
        if (m_fds[1] >= 0) ::close(m_fds[1]);
        m_fds[1] = -1;
    }

private:
    int m_fds[2] = {-1, -1};
};
