#pragma once
// Headless Chromium driven through its DevTools protocol on a pipe
// (--remote-debugging-pipe: commands on its descriptor 3, answers on 4, each
// message ended by a NUL byte), for the tests and the pictures of the station
// page: open a page, wait until a script says it is ready, read the page,
// take a screenshot. Nothing but Debian's chromium package is needed.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

class HeadlessChromium {
public:
    using Json = nlohmann::json;

    // Opens url in a window of width x height pixels; Ready() says whether it started.
    HeadlessChromium(const std::string& url, int width = 1280, int height = 720) {
        int commands[2], answers[2];
        if (::pipe2(commands, O_CLOEXEC) != 0 || ::pipe2(answers, O_CLOEXEC) != 0) return;
        m_profile = "/tmp/brivane-chromium-" + std::to_string(::getpid()) + "-" + std::to_string(++Count());
        const std::vector<std::string> args = {"/usr/bin/chromium",
                                               "--headless",
                                               "--no-sandbox",
                                               "--disable-gpu",
                                               "--remote-debugging-pipe",
                                               "--no-first-run",
                                               "--disable-extensions",
                                               "--hide-scrollbars",
                                               "--user-data-dir=" + m_profile,
                                               "--window-size=" + std::to_string(width) + "," + std::to_string(height),
                                               "about:blank"};
        m_pid = ::fork();
        if (m_pid == 0) {
            // Above 4 first: a pipe may already sit on 3 or 4, where dup2 would keep its close-on-exec.
            const int in = ::fcntl(commands[0], F_DUPFD, 10), out = ::fcntl(answers[1], F_DUPFD, 10);
            ::dup2(in, 3);
            ::dup2(out, 4);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            std::vector<char*> argv;
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            std::_Exit(127);
        }
        ::close(commands[0]);
        ::close(answers[1]);
        m_out = commands[1];
        m_in = answers[0];
        const Json target = Call("Target.createTarget", {{"url", url}}, false);
        if (!target.contains("targetId")) return;
        const Json attached =
            Call("Target.attachToTarget", {{"targetId", target["targetId"]}, {"flatten", true}}, false);
        if (!attached.contains("sessionId")) return;
        m_session = attached["sessionId"];
        Call("Emulation.setDeviceMetricsOverride",
             {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", false}});
    }
    ~HeadlessChromium() {
        if (m_out >= 0) ::close(m_out);
        if (m_in >= 0) ::close(m_in);
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (!m_profile.empty()) std::system(("rm -rf '" + m_profile + "'").c_str());
    }
    HeadlessChromium(const HeadlessChromium&) = delete;
    HeadlessChromium& operator=(const HeadlessChromium&) = delete;

    bool Ready() const { return !m_session.empty(); }

    // The value of a script in the page (null when it failed).
    Json Evaluate(const std::string& expression) {
        const Json result = Call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}});
        if (!result.contains("result") || result.contains("exceptionDetails")) return nullptr;
        return result["result"].value("value", Json());
    }
    // Until the script's value is true, or the time is up.
    bool WaitFor(const std::string& expression, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (Evaluate(expression) == Json(true)) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    // The page as it is drawn now, as a PNG file.
    bool Screenshot(const std::string& path) {
        const Json shot = Call("Page.captureScreenshot", {{"format", "png"}});
        if (!shot.contains("data")) return false;
        const std::string png = Base64(shot["data"].get<std::string>());
        std::ofstream(path, std::ios::binary).write(png.data(), static_cast<std::streamsize>(png.size()));
        return !png.empty();
    }

private:
    static int& Count() {
        static int count = 0;
        return count;
    }

    // One command and its answer's result (an empty object on failure or after 30 s).
    Json Call(const std::string& method, const Json& params, bool inSession = true) {
        if (m_out < 0 || m_in < 0) return Json::object();
        Json command = {{"id", ++m_id}, {"method", method}, {"params", params}};
        if (inSession && !m_session.empty()) command["sessionId"] = m_session;
        const std::string text = command.dump() + std::string(1, '\0');
        if (::write(m_out, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return Json::object();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            for (std::size_t at; (at = m_buffer.find('\0')) != std::string::npos;) {
                const Json message = Json::parse(m_buffer.substr(0, at), nullptr, false);
                m_buffer.erase(0, at + 1);
                if (message.is_object() && message.value("id", -1) == m_id)
                    return message.value("result", Json::object());
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd ready{m_in, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return Json::object();
            char chunk[65536];
            const ssize_t count = ::read(m_in, chunk, sizeof chunk);
            if (count <= 0) return Json::object();
            m_buffer.append(chunk, static_cast<std::size_t>(count));
        }
    }

    static std::string Base64(const std::string& text) {
        std::string out;
        int bits = 0, value = 0;
        for (const char c : text) {
            int digit = -1;
            if (c >= 'A' && c <= 'Z') digit = c - 'A';
            if (c >= 'a' && c <= 'z') digit = c - 'a' + 26;
            if (c >= '0' && c <= '9') digit = c - '0' + 52;
            if (c == '+') digit = 62;
            if (c == '/') digit = 63;
            if (digit < 0) continue;
            value = (value << 6) | digit;
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                out.push_back(static_cast<char>((value >> bits) & 0xFF));
            }
        }
        return out;
    }

    pid_t m_pid = -1;
    int m_out = -1;
    int m_in = -1;
    int m_id = 0;
    std::string m_buffer;
    std::string m_session;
    std::string m_profile;
};
