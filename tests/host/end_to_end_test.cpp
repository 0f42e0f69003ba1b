// nebhost as a program: started on a pty and on TCP, called by the scripted
// caller that speaks the order program's side, then asked for its orders.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "scripted_caller.h"

namespace {

const std::string hostBinary = NEB_BINARY_DIR "/nebhost";

std::string runAndCapture(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class HostProcess : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access(hostBinary.c_str(), X_OK) != 0) GTEST_SKIP() << "build nebhost first: " << hostBinary;
        char pattern[] = "/tmp/nebhost_e2e_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        stop();
        if (!dir.empty()) runAndCapture("rm -rf '" + dir + "'");
    }
    void start(std::vector<std::string> args) {
        args.insert(args.begin(), hostBinary);
        args.push_back("--db");
        args.push_back(dir + "/orders.db");
        pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const int log = ::open((dir + "/host.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(log, 2);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    int stop() {
        if (pid <= 0) return -1;
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    bool waitFor(const std::function<bool()>& ready) {
        for (int i = 0; i < 100; ++i) {
            if (ready()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    std::string list(const char* how) { return runAndCapture(hostBinary + " " + how + " --db '" + dir + "/orders.db'"); }

    std::string dir;
    pid_t pid = -1;
};

int openPort(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) return fd;
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    return fd;
}

TEST_F(HostProcess, OrdersOverAPtyOneCallAfterAnother) {
    const std::string link = dir + "/com1";
    start({"--pty", link, "--call-timeout", "20"});
    ASSERT_TRUE(waitFor([&] { return ::access(link.c_str(), F_OK) == 0; })) << readFile(dir + "/host.log");

    // First call: the program's own pauses and guard times.
    int fd = openPort(link);
    ASSERT_GE(fd, 0);
    {
        caller::Port port(fd);
        const caller::Result r = caller::placeOrder(port, caller::sampleOrder());
        EXPECT_TRUE(r.ok) << r.failure << "\n" << readFile(dir + "/host.log");
        EXPECT_EQ(r.ackNumber, "NEB000000001");
    }
    ::close(fd);  // the program closes its port between transmissions

    // Second call on the same pty, after the port was closed and opened again.
    fd = openPort(link);
    ASSERT_GE(fd, 0);
    {
        caller::Port port(fd);
        caller::Order o = caller::sampleOrder();
        o.transmitSeq = 1;
        o.payment = 3;
        caller::Timing fast;
        fast.realPauses = false;
        const caller::Result r = caller::placeOrder(port, o, fast);
        EXPECT_TRUE(r.ok) << r.failure << "\n" << readFile(dir + "/host.log");
        EXPECT_EQ(r.ackNumber, "NEB000000002");
    }
    ::close(fd);

    const std::string json = list("--json");
    for (const char* part : {"\"ack_number\": \"NEB000000002\"", "\"ack_number\": \"NEB000000001\"",
                             "\"status\": \"accepted\"", "\"number\": \"************1111\"",
                             "\"name\": \"Ada Lovelace\"", "\"title\": \"The C Programming Lang\", \"qty\": 7"})
        EXPECT_NE(json.find(part), std::string::npos) << part << "\n" << json;
    EXPECT_LT(json.find("NEB000000002"), json.find("NEB000000001")) << "newest first";
    EXPECT_NE(list("--list").find("NEB000000001  "), std::string::npos);

    EXPECT_EQ(stop(), 0);
    struct stat st {};
    EXPECT_NE(::lstat(link.c_str(), &st), 0) << "the link is removed when the host stops";
    const std::string log = readFile(dir + "/host.log");
    EXPECT_NE(log.find("order NEB000000001 stored"), std::string::npos) << log;
    EXPECT_NE(log.find("ended: hang-up"), std::string::npos) << log;
}

TEST_F(HostProcess, TcpLineWithABusyModemThenTrace) {
    start({"--listen", "127.0.0.1:0", "--answer", "busy", "--trace"});
    std::string port;
    ASSERT_TRUE(waitFor([&] {
        const std::string log = readFile(dir + "/host.log");
        const auto at = log.find("serving tcp:127.0.0.1:");
        if (at == std::string::npos) return false;
        port = log.substr(at + 22, log.find_first_not_of("0123456789", at + 22) - (at + 22));
        return !port.empty();
    }));
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    caller::Port line(s);
    std::string reply;
    line.send("ATE0V0\r");
    EXPECT_EQ(line.receiveLine(reply, 80, 3000), 0);
    EXPECT_EQ(reply, "ATE0V0") << "echo is on at the start of a call";
    EXPECT_EQ(line.receiveLine(reply, 80, 3000), 0);
    EXPECT_EQ(reply, "0");
    line.send("ATDT9,1-800-555-0100\r");
    EXPECT_EQ(line.receiveLine(reply, 80, 3000), 0);
    EXPECT_EQ(reply, "7");
    ::close(s);
    EXPECT_TRUE(waitFor([&] { return readFile(dir + "/host.log").find("the caller closed the line") != std::string::npos; }));
    EXPECT_EQ(stop(), 0);
    const std::string log = readFile(dir + "/host.log");
    EXPECT_NE(log.find("rx ATDT9,1-800-555-0100<CR>"), std::string::npos) << log;
    EXPECT_NE(log.find("tx 7<CR>"), std::string::npos) << log;
    EXPECT_NE(log.find("answered busy"), std::string::npos) << log;
}

}  // namespace
