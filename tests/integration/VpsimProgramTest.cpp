// The vpsim program as scripts and tests use it: started with real options, talked
// to over a real loopback socket and a real pseudo-terminal, ended by a signal.
#include "IntegrationSupport.h"
#include "uNumUtils.h"

#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Starts vpsim as a child process, learns from its first output line where it listens, and then
// speaks the console's protocol to it byte by byte. Over TCP, Connect opens the socket and
// Exchange sends a command and collects the reply through Receive; the pseudo-terminal test does
// the same with plain system calls. Replies are compared with exact bytes or lengths, and Stop
// ends the program with a signal and yields its exit code. The last test runs vpsim only to its
// end, for bad options and for the help text.
const std::string kVerReply = "\n\rOK\n\rMay  1 2012\n\r";

uint16_t PortOf(const std::string& line) {
    // "tcp 127.0.0.1:PORT"
    const size_t colon = line.rfind(':');
    // Without a colon, as when vpsim did not start, the result is 0, which the tests reject. A
    // colon with no number after it would make stoi throw.
    return colon == std::string::npos ? 0 : static_cast<uint16_t>(std::stoi(line.substr(colon + 1)));
}

// Collects what the socket receives until `enough` holds or the time is up.
std::string Receive(QTcpSocket& socket, const std::function<bool(const std::string&)>& enough,
                    int ms = 3000) {
    std::string got;
    // A reply may arrive in several pieces, so each round appends what is there and asks again.
    // When the time runs out the partial text is returned, and the caller's comparison reports it.
    WaitFor(
        [&] {
            const QByteArray b = socket.readAll();
            got.append(b.constData(), static_cast<size_t>(b.size()));
            return enough(got);
        },
        ms);
    return got;
}

std::string Exchange(QTcpSocket& socket, const std::string& command, size_t replyBytes) {
    socket.write(command.data(), static_cast<qint64>(command.size()));
    // Only the length decides when to stop, so replyBytes must be the full reply; bytes left
    // unread would be counted towards the next command's reply.
    return Receive(socket, [&](const std::string& s) { return s.size() >= replyBytes; });
}

bool Connect(QTcpSocket& socket, uint16_t port) {
    socket.connectToHost("127.0.0.1", port);
    return WaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 3000);
}

} // namespace

TEST(VpsimProgram, ServesATcpClientThatComesBackAndEndsOnSigterm) {
    TVpsimProcess sim;
    const std::string line = sim.Start({"--tcp", "127.0.0.1:0", "--interval", "100"});
    ASSERT_EQ(line.rfind("tcp 127.0.0.1:", 0), 0u) << line;
    const uint16_t port = PortOf(line);
    ASSERT_NE(port, 0);

    {
        QTcpSocket socket;
        ASSERT_TRUE(Connect(socket, port));
        EXPECT_EQ(Exchange(socket, "\n", 2), "\n\r");
        EXPECT_EQ(Exchange(socket, "VER\n", kVerReply.size()), kVerReply);
        // One ACK byte and three packets of 99 bytes make 298 bytes; the packets start at offsets
        // 1, 100 and 199.
        const std::string loop = Exchange(socket, "LOOP 3\n", 1 + 3 * 99);
        // Fatal, because substr below throws if the reply is too short.
        ASSERT_EQ(loop.size(), 1 + 3 * 99u);
        EXPECT_EQ(loop[0], '\x06');
        for (int i = 0; i < 3; ++i) {
            const std::string packet = loop.substr(1 + 99 * i, 99);
            EXPECT_EQ(packet.substr(0, 3), "LOO");
            EXPECT_TRUE(TNumUtils::CheckCRC(packet, 1, 99)) << "packet " << i;
        }
        socket.disconnectFromHost();
    }
    // The same client again, as a reconnecting program does.
    QTcpSocket again;
    ASSERT_TRUE(Connect(again, port));
    EXPECT_EQ(Exchange(again, "\n", 2), "\n\r");
    // The reply is the ACK, the one byte asked for (49) and its two CRC bytes, high byte first.
    EXPECT_EQ(Exchange(again, "EEBRD 2B 1\n", 4), std::string("\x06\x49\xD9\xED", 4));

    // The client is still connected at this point: the signal must lead to exit code 0 and also
    // close the open connection.
    EXPECT_EQ(sim.Stop(SIGTERM), 0);
    EXPECT_TRUE(WaitFor([&] { return again.state() == QAbstractSocket::UnconnectedState; }, 3000));
}

TEST(VpsimProgram, DropFaultClosesTheConnectionAndTheNextOneIsServed) {
    TVpsimProcess sim;
    const uint16_t port =
        PortOf(sim.Start({"--tcp", "127.0.0.1:0", "--interval", "50", "--fault-drop-after", "2"}));
    ASSERT_NE(port, 0);
    QTcpSocket socket;
    ASSERT_TRUE(Connect(socket, port));
    EXPECT_EQ(Exchange(socket, "\n", 2), "\n\r");
    socket.write("LOOP 10\n");
    // The condition ignores the text and waits for the close. Receive reads before it checks, so
    // packets that arrived ahead of the close are kept.
    const std::string got = Receive(
        socket, [&](const std::string&) { return socket.state() == QAbstractSocket::UnconnectedState; });
    EXPECT_EQ(socket.state(), QAbstractSocket::UnconnectedState);
    // Ten packets were asked for, but the fault cuts the stream after two: 1 + 2 * 99 = 199 bytes.
    EXPECT_EQ(got.size(), 1 + 2 * 99u) << "the ACK and two packets, then the close";

    QTcpSocket next;
    ASSERT_TRUE(Connect(next, port));
    EXPECT_EQ(Exchange(next, "\n", 2), "\n\r");
    EXPECT_EQ(sim.Stop(SIGINT), 0);
}

TEST(VpsimProgram, ServesAPseudoTerminalThroughItsLinkAndRemovesTheLinkAtTheEnd) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string link = dir.filePath("ttyVP").toStdString();
    TVpsimProcess sim;
    const std::string line = sim.Start({"--pty-link", QString::fromStdString(link)});
    ASSERT_EQ(line.rfind("pty /dev/", 0), 0u) << line;
    EXPECT_NE(line.find(" link " + link), std::string::npos) << line;

    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process, and
    // O_NONBLOCK keeps a read from hanging.
    const int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    termios tio{};
    ASSERT_EQ(tcgetattr(fd, &tio), 0);
    // In its default mode the terminal layer echoes input, translates carriage returns and holds
    // back text until a line is complete. Raw mode must be set before the first exchange, or the
    // replies would not arrive byte for byte.
    cfmakeraw(&tio);
    tcsetattr(fd, TCSANOW, &tio);
    auto exchange = [fd](const std::string& command, size_t replyBytes) {
        EXPECT_EQ(::write(fd, command.data(), command.size()), static_cast<ssize_t>(command.size()));
        std::string got;
        // Each round counts as 20 ms even if data came sooner, so there are at most 150 rounds and
        // a missing reply ends the wait after about three seconds.
        for (int waited = 0; got.size() < replyBytes && waited < 3000; waited += 20) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 20) > 0) {
                char buf[512];
                const ssize_t n = ::read(fd, buf, sizeof buf);
                if (n > 0)
                    got.append(buf, static_cast<size_t>(n));
            }
        }
        return got;
    };
    EXPECT_EQ(exchange("\n\n", 4), "\n\r\n\r");
    EXPECT_EQ(exchange("VER\n", kVerReply.size()), kVerReply);
    const std::string time = exchange("GETTIME\n", 9);
    // One ACK byte followed by eight bytes that carry the time and its CRC.
    ASSERT_EQ(time.size(), 9u);
    EXPECT_TRUE(TNumUtils::CheckCRC(time, 2, 8));
    ::close(fd);

    EXPECT_EQ(sim.Stop(SIGINT), 0);
    // lstat looks at the link itself. stat would follow it and also fail for a link left behind
    // whose terminal is gone, hiding the leftover.
    struct stat st {};
    EXPECT_NE(lstat(link.c_str(), &st), 0) << "the link is gone";
}

TEST(VpsimProgram, OptionErrorsAreClearAndHelpNamesEveryFault) {
    struct TCase {
        QStringList Args;
        const char* Message;
    };
    const TCase cases[] = {
        {{}, "say where to listen"},
        {{"--tcp", "127.0.0.1"}, "HOST:PORT"},
        {{"--tcp", "127.0.0.1:0", "--interval", "fast"}, "--interval needs milliseconds"},
        {{"--tcp", "127.0.0.1:0", "--fault-crc", "2"}, "share between 0 and 1"},
        {{"--tcp", "127.0.0.1:0", "--fault-reject", "loop"}, "capitals"},
        {{"--tcp", "127.0.0.1:0", "--frobnicate"}, "unknown option"},
    };
    for (const TCase& c : cases) {
        // Each case gets a process of its own, since Run takes vpsim through to its exit.
        TVpsimProcess sim;
        EXPECT_EQ(sim.Run(c.Args), 2) << c.Message;
        // Errors are expected on standard error, while the help below is read from standard
        // output.
        const std::string err = sim.Process().readAllStandardError().toStdString();
        EXPECT_NE(err.find(c.Message), std::string::npos) << err;
    }
    TVpsimProcess help;
    EXPECT_EQ(help.Run({"--help"}), 0);
    const std::string text = help.Process().readAllStandardOutput().toStdString();
    for (const char* flag : {"--tcp", "--pty", "--pty-link", "--interval", "--seed", "--fault-silent",
                             "--fault-late", "--fault-crc", "--fault-garbage", "--fault-chunk",
                             "--fault-reject", "--fault-drop-after", "--fault-stop-after", "--verbose"})
        EXPECT_NE(text.find(flag), std::string::npos) << flag;
}
