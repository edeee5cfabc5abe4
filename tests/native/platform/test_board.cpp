// The board process: boots as child processes, warm reboots keeping the surviving word, the
// reset button and power cycle, halts and crashes, the console over pipes, a pseudo-terminal
// and the control channel. Each case runs the board program in a fresh process.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// The monotonic clock keeps the deadlines right when the system time is changed during a run.
int64_t mono_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Runs one board process per test, with a pipe for each standard stream. Console text collects in
// out and is not consumed by a match; pid is above zero only while there is a child still to be
// reaped.
class Board : public ::testing::Test {
protected:
    std::string dir;
    pid_t pid = -1;
    int in_fd = -1;   // the board's standard input
    int out_fd = -1;  // its standard output
    int err_fd = -1;
    std::string out;  // everything read so far

    void SetUp() override {
        char tmpl[] = "/tmp/zn_board_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        // The check matters: kill with -1 would signal every process the user may signal. Waiting
        // after the kill keeps a zombie from being left behind.
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        for (int fd : {in_fd, out_fd, err_fd}) {
            if (fd >= 0) close(fd);
        }
        std::string cmd = "rm -rf '" + dir + "'";
        int r = system(cmd.c_str());
        (void)r;
    }

    void start(const char *scenario, std::vector<std::string> extra = {}) {
        int i[2], o[2], e[2];
        ASSERT_EQ(pipe(i), 0);
        ASSERT_EQ(pipe(o), 0);
        ASSERT_EQ(pipe(e), 0);
        // The flash image lives in the test's own directory, so no content carries over between
        // tests.
        std::string flash = dir + "/flash.img";
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            dup2(i[0], 0);
            dup2(o[1], 1);
            dup2(e[1], 2);
            std::vector<std::string> args = {ZN_BOARD_PROG, scenario, "--flash", flash};
            args.insert(args.end(), extra.begin(), extra.end());
            std::vector<char *> argv;
            // The pointers refer to the strings in args, which therefore must be complete before
            // this loop and stay unchanged until execv.
            for (std::string &a : args) {
                argv.push_back(a.data());
            }
            argv.push_back(nullptr);
            execv(ZN_BOARD_PROG, argv.data());
            // Reached only when execv fails. _exit avoids flushing the stdio buffers copied from
            // the test process, and 127 comes out of finish as the status.
            _exit(127);
        }
        // The parent drops its copies of the child's ends; with a write end still open here,
        // reading would never see end of file after the board exits.
        close(i[0]);
        close(o[1]);
        close(e[1]);
        in_fd = i[1];
        out_fd = o[0];
        err_fd = e[0];
    }

    // Reads the board's output until it contains text (or the time is up).
    bool wait_for(const std::string &text, int timeout_ms = 10000) {
        int64_t end = mono_ms() + timeout_ms;
        // The search covers everything received so far, so text that has already arrived matches
        // at once. Waiting for a repeat of an event needs text that differs, such as the boot
        // number.
        while (out.find(text) == std::string::npos) {
            int64_t left = end - mono_ms();
            if (left <= 0) {
                return false;
            }
            struct pollfd p = {out_fd, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) {
                return false;
            }
            char buf[512];
            ssize_t n = read(out_fd, buf, sizeof buf);
            if (n <= 0) {
                return out.find(text) != std::string::npos;
            }
            out.append(buf, static_cast<size_t>(n));
        }
        return true;
    }

    // Waits for the board to end; returns its exit status (or -1 when it did not end in time).
    int finish(int timeout_ms = 10000) {
        int64_t end = mono_ms() + timeout_ms;
        int status = 0;
        while (mono_ms() < end) {
            pid_t w = waitpid(pid, &status, WNOHANG);
            if (w == pid) {
                // Once reaped, the number may be given to another process, so TearDown must not
                // signal it.
                pid = -1;
                wait_for("\x01never", 0);
                // A death by signal is reported as a shell does it: signal 11 gives 139.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            // This text is not expected from the board, so the call just collects output for up to
            // 10 ms. That paces the loop and keeps a talkative board from blocking on a full pipe.
            wait_for("\x01never", 10);
        }
        // The pid is kept here, so TearDown still kills the board that did not end.
        return -1;
    }

    std::string err_text() {
        std::string e;
        char buf[512];
        // Without O_NONBLOCK the last read would hang while the board is alive; now an empty pipe
        // ends the loop. Text is consumed, so a second call returns only what is new.
        fcntl(err_fd, F_SETFL, O_NONBLOCK);
        ssize_t n;
        while ((n = read(err_fd, buf, sizeof buf)) > 0) {
            e.append(buf, static_cast<size_t>(n));
        }
        return e;
    }
};

TEST_F(Board, WarmRebootRestartsWithTheWordKeptAndCauseSoftware) {
    start("reboot");
    ASSERT_TRUE(wait_for("boot 2")) << out;
    EXPECT_EQ(finish(), 0);
    // cause 8 = RESET_POR, 2 = RESET_SOFTWARE
    EXPECT_NE(out.find("boot 1 cause 8 word 00000000\n"), std::string::npos) << out;
    // The word is the one the scenario stored in boot 1, so it got through the restart.
    EXPECT_NE(out.find("boot 2 cause 2 word 12345678\n"), std::string::npos) << out;
}

// The signals stand for the board's controls: SIGUSR1 resets, SIGUSR2 cycles the power and SIGTERM
// ends it with status 0. Each boot stores 0xabcd0000 plus its number and prints what it found, so
// boot 2 shows abcd0001, while boot 3 shows zero instead of abcd0002.
TEST_F(Board, ResetButtonKeepsTheWordAndPowerCycleClearsIt) {
    start("wait");
    ASSERT_TRUE(wait_for("boot 1 cause 8 word 00000000\n")) << out;
    kill(pid, SIGUSR1);
    ASSERT_TRUE(wait_for("boot 2 cause 1 word abcd0001\n")) << out;  // RESET_PIN
    kill(pid, SIGUSR2);
    ASSERT_TRUE(wait_for("boot 3 cause 8 word 00000000\n")) << out;
    kill(pid, SIGTERM);
    EXPECT_EQ(finish(), 0);
}

TEST_F(Board, FlashWrittenInOneBootIsReadInTheNextAndStaysInTheFile) {
    start("flash");
    ASSERT_TRUE(wait_for("flash deadbeef\n")) << out;
    EXPECT_EQ(finish(), 0);
    FILE *f = fopen((dir + "/flash.img").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    fseek(f, 0, SEEK_END);
    // The image has the full 8 MiB although only one 4096-byte sector was erased and written, and
    // flash address 0x10000 is the same offset in the file.
    EXPECT_EQ(ftell(f), 8 * 1024 * 1024);
    unsigned char b[4];
    fseek(f, 0x10000, SEEK_SET);
    ASSERT_EQ(fread(b, 1, 4, f), 4u);
    fclose(f);
    EXPECT_EQ(b[0], 0xde);
    EXPECT_EQ(b[3], 0xef);
}

struct EndCase {
    const char *scenario;
    int status;
    const char *console;  // expected on the console
    const char *stderr_text;
};

class BoardEnd : public Board, public ::testing::WithParamInterface<EndCase> {};

TEST_P(BoardEnd, FirmwareEndingOtherwiseEndsTheBoard) {
    EndCase c = GetParam();
    start(c.scenario);
    // Waiting for the end first means that the error output is complete when err_text reads it
    // without blocking.
    int status = finish();
    EXPECT_EQ(status, c.status) << out;
    EXPECT_NE(out.find(c.console), std::string::npos) << out;
    EXPECT_NE(err_text().find(c.stderr_text), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, BoardEnd,
    ::testing::Values(EndCase{"halt", 3, "halting\n", "firmware halted (status 3)"},
                      EndCase{"crash", 128 + SIGSEGV, "", "firmware crashed (signal 11)"},
                      // The platform's stand-in for the supervisor's safe-mode reset.
                      EndCase{"unbalanced", 116, "reset_into_safe_mode: reason 5\n", "firmware halted"},
                      EndCase{"printk", 0, "printk 42 from the board\n", ""},
                      EndCase{"stack", 0, "stack size 24576 inside 1\n", ""}),
    [](const ::testing::TestParamInfo<EndCase> &i) { return std::string(i.param.scenario); });

TEST_F(Board, ConsoleBytesReachTheFirmwareAndItsOutputComesBack) {
    start("echo");
    ASSERT_TRUE(wait_for("ready\n")) << out;
    // The second write is sent only after the first echo, so input is shown to work while the
    // firmware is waiting. Its final q ends the scenario, and returning from the entry ends the
    // board with status 0.
    ASSERT_EQ(write(in_fd, "abc", 3), 3);
    ASSERT_TRUE(wait_for("ABC")) << out;
    ASSERT_EQ(write(in_fd, "xyzq", 4), 4);
    ASSERT_TRUE(wait_for("XYZbye\n")) << out;
    EXPECT_EQ(finish(), 0);
}

TEST_F(Board, PseudoTerminalNameComesFirstAndCarriesTheConsole) {
    start("echo", {"--pty"});
    ASSERT_TRUE(wait_for("\n")) << out;
    std::string name = out.substr(0, out.find('\n'));
    ASSERT_EQ(name.rfind("/dev/pts/", 0), 0u) << name;
    // O_NOCTTY keeps the board's terminal from becoming the controlling terminal of the test
    // process.
    int tty = open(name.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(tty, 0);
    struct termios t;
    ASSERT_EQ(tcgetattr(tty, &t), 0);
    // In the default mode the terminal would echo input, hold it until a newline and treat byte 3
    // as an interrupt; raw mode passes all bytes through unchanged.
    cfmakeraw(&t);
    tcsetattr(tty, TCSANOW, &t);
    std::string got;
    // Both reads below share this one deadline, so together they get 10 seconds.
    int64_t end = mono_ms() + 10000;
    auto read_until = [&](const std::string &want) {
        while (got.find(want) == std::string::npos && mono_ms() < end) {
            struct pollfd p = {tty, POLLIN, 0};
            if (poll(&p, 1, 100) > 0) {
                char buf[256];
                ssize_t n = read(tty, buf, sizeof buf);
                if (n > 0) {
                    got.append(buf, static_cast<size_t>(n));
                }
            }
        }
        return got.find(want) != std::string::npos;
    };
    ASSERT_TRUE(read_until("ready\n")) << got;
    ASSERT_EQ(write(tty, "hi\x03q", 4), 4);
    // The literal is split because \x03b would be read as one longer hex escape. Byte 3 is not a
    // lower-case letter, so the firmware returns it as it came.
    EXPECT_TRUE(read_until("HI\x03" "bye\n")) << got;
    close(tty);
    EXPECT_EQ(finish(), 0);
}

TEST_F(Board, ControlChannelResetsAndReportsTheBoard) {
    std::string ctl = dir + "/ctl";
    start("wait", {"--control", ctl});
    // The firmware stores its new word before it announces the boot, so the word query below is
    // sure to see abcd0001.
    ASSERT_TRUE(wait_for("boot 1 ")) << out;
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", ctl.c_str());
    ASSERT_EQ(connect(s, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr), 0);
    // Sends one command and reads one reply line without its newline. Reading single bytes never
    // takes part of a later reply; after 5 seconds of silence it returns what it has.
    auto ask = [&](const char *cmd) {
        std::string line = std::string(cmd) + "\n";
        EXPECT_EQ(write(s, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        std::string reply;
        char c;
        struct pollfd p = {s, POLLIN, 0};
        while (poll(&p, 1, 5000) > 0 && read(s, &c, 1) == 1 && c != '\n') {
            reply += c;
        }
        return reply;
    };
    EXPECT_EQ(ask("boots"), "ok 1");
    EXPECT_EQ(ask("cause"), "ok 8");
    EXPECT_EQ(ask("word"), "ok abcd0001");
    EXPECT_EQ(ask("button 0"), "ok");
    EXPECT_EQ(ask("reset"), "ok");
    // The reset command gives the same cause and kept word as the reset signal, and the power
    // command below clears the word as the power signal does.
    ASSERT_TRUE(wait_for("boot 2 cause 1 word abcd0001\n")) << out;
    EXPECT_EQ(ask("power"), "ok");
    ASSERT_TRUE(wait_for("boot 3 cause 8 word 00000000\n")) << out;
    EXPECT_EQ(ask("bogus").rfind("error", 0), 0u);
    // This answer also shows that the rejected command before it left the connection open.
    EXPECT_EQ(ask("quit"), "ok");
    close(s);
    EXPECT_EQ(finish(), 0);
}

TEST_F(Board, UnknownOptionIsAUsageError) {
    start("wait", {"--frobnicate"});
    // The scenario name is valid, so status 2 comes from the option check and not from the
    // program's own test for a missing argument.
    EXPECT_EQ(finish(), 2);
    EXPECT_NE(err_text().find("usage"), std::string::npos);
}

}  // namespace
