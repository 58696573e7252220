#include "preflight/product_type_check.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "app/unique_fd.h"
#include "app/wake_signal.h"
#include "support/temp_dir.h"
#include "support/test_case_name.h"
#include "preflight/ftp_url.h"

using namespace std::chrono_literals;

namespace {

class ProductTypeCheckTest : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(m_dir.stateDir()); }
    ScopedWorkDir m_dir;
    ProfileFile m_file = ProfileFile::SetupIni();
    ProductTypeTable m_table{ProfileFile::SetupIni()};
};

struct NotConfiguredCase {
    std::string name;
    std::function<void(ProductTypeTable&, ProfileFile&)> write;
    std::string detail;
};

class NotConfiguredTest : public ProductTypeCheckTest,
                          public ::testing::WithParamInterface<NotConfiguredCase> {};

void Good(ProductTypeTable& table) {
    ASSERT_TRUE(table.writeEntry("X1", "2.0.0", "127.0.0.1", "fw", "secret", "fw.bin"));
}

// A listening port on loopback that takes connections and never greets; or, after
// close(), a port where nothing listens.
struct LoopbackPort {
    explicit LoopbackPort(const char* address) {
        fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &sa.sin_addr);
        socklen_t length = sizeof sa;
        ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
        ::listen(fd.get(), 8);
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&sa), &length);
        port = ntohs(sa.sin_port);
    }
    UniqueFd fd;
    std::uint16_t port = 0;
};

}  // namespace

TEST_P(NotConfiguredTest, GivesNoRequestAndSaysWhy) {
    GetParam().write(m_table, m_file);
    const ProductTypeCheckInput input = ReadProductTypeCheckInput(m_table, "X1");
    EXPECT_FALSE(input.request);
    EXPECT_EQ(input.notConfigured, GetParam().detail);
    ProductTypeChecker checker;
    const ProductTypeCheckResult result = checker.check(input);
    EXPECT_EQ(result.verdict, PreflightVerdict::NotConfigured);
    EXPECT_EQ(result.detail, GetParam().detail);
    EXPECT_FALSE(result.size);
    EXPECT_EQ(result.detail.find("secret"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NotConfiguredTest,
    ::testing::Values(
        NotConfiguredCase{"NoSection", [](ProductTypeTable&, ProfileFile&) {},
                          "no section of that name in setup.ini"},
        NotConfiguredCase{"NoPType",
                          [](ProductTypeTable& t, ProfileFile& f) {
                              Good(t);
                              f.removeKey("X1", "P_Type");
                          },
                          "its section holds no P_Type"},
        NotConfiguredCase{"MissingUserName",
                          [](ProductTypeTable& t, ProfileFile& f) {
                              Good(t);
                              f.removeKey("X1", "UserName");
                          },
                          "UserName reads \"error\""},
        NotConfiguredCase{"FileNameError",
                          [](ProductTypeTable& t, ProfileFile&) {
                              t.writeEntry("X1", "2.0.0", "127.0.0.1", "fw", "secret", "error");
                          },
                          "FileName reads \"error\""},
        NotConfiguredCase{"PasswordOfAnotherKey",
                          [](ProductTypeTable& t, ProfileFile& f) {
                              Good(t);
                              f.writeString("X1", "PassWord", "kvd1:AAAAnotsealedwiththiskey");
                          },
                          "PassWord was protected with another user's key"},
        NotConfiguredCase{"EmptyAddressField",
                          [](ProductTypeTable& t, ProfileFile&) {
                              t.writeEntry("X1", "2.0.0", "0.0.0.0", "fw", "secret", "fw.bin");
                          },
                          "ServerIP is no usable IPv4 address"},
        NotConfiguredCase{"ServerNoAddress",
                          [](ProductTypeTable& t, ProfileFile&) {
                              t.writeEntry("X1", "2.0.0", "ftp.example", "fw", "secret", "fw.bin");
                          },
                          "ServerIP is no usable IPv4 address"},
        NotConfiguredCase{"EmptyUserName",
                          [](ProductTypeTable& t, ProfileFile&) {
                              t.writeEntry("X1", "2.0.0", "127.0.0.1", "", "secret", "fw.bin");
                          },
                          "UserName is empty"},
        NotConfiguredCase{"EmptyFileName",
                          [](ProductTypeTable& t, ProfileFile&) {
                              t.writeEntry("X1", "2.0.0", "127.0.0.1", "fw", "secret", "");
                          },
                          "FileName is empty"},
        // A control byte would end the FTP command early and start another.
        NotConfiguredCase{"ControlByteInFileName",
                          [](ProductTypeTable& t, ProfileFile&) {
                              t.writeEntry("X1", "2.0.0", "127.0.0.1", "fw", "secret",
                                           "fw.bin\x01"
                                           "DELE x");
                          },
                          "FileName holds a control character"}),
    [](const ::testing::TestParamInfo<NotConfiguredCase>& info) {
        return TestCaseName(info.param.name);
    });

TEST_F(ProductTypeCheckTest, AConfiguredProductTypeGivesTheRequestAsTheDeviceGetsIt) {
    ASSERT_TRUE(
        m_table.writeEntry("X1", "2.0.0", "10.0.0.5", "fw", "secret", std::string(70, 'f')));
    const ProductTypeCheckInput input = ReadProductTypeCheckInput(m_table, "X1");
    ASSERT_TRUE(input.request) << input.notConfigured;
    EXPECT_EQ(input.server, "10.0.0.5");
    EXPECT_EQ(input.request->server, "10.0.0.5");
    EXPECT_EQ(input.request->port, kFtpPort);
    EXPECT_EQ(input.request->userName, "fw");
    EXPECT_EQ(input.request->password, "secret");
    // Cut to 63 as the configuration file carries it.
    EXPECT_EQ(input.request->fileName, std::string(63, 'f'));
}

TEST(FtpFileUrlTest, EncodesEveryByteThatCouldChangeTheAddressOrTheCommands) {
    EXPECT_EQ(FtpFileUrl("10.0.0.5", 21, "fw/KV-2.0.bin"), "ftp://10.0.0.5:21/fw/KV-2.0.bin");
    EXPECT_EQ(FtpFileUrl("10.0.0.5", 2121, "a b?#%@;.bin"),
              "ftp://10.0.0.5:2121/a%20b%3F%23%25%40%3B.bin");
}

// An unreachable server costs its bound once: the product types behind it are not asked.
TEST_F(ProductTypeCheckTest, AServerFoundUnreachableIsNotAskedAgain) {
    std::uint16_t port = 0;
    {
        const LoopbackPort closed("127.73.0.9");
        port = closed.port;
    }
    FtpFileRequest request{"127.73.0.9", port, "fw", "secret", "fw.bin"};
    ProductTypeCheckInput a{"A", "127.73.0.9", request, ""};
    ProductTypeCheckInput b{"B", "127.73.0.9", request, ""};
    ProductTypeChecker checker;
    const ProductTypeCheckResult first = checker.check(a);
    EXPECT_EQ(first.verdict, PreflightVerdict::Unreachable);
    EXPECT_EQ(first.detail, "the server refused the connection (nothing on port 21)");
    const ProductTypeCheckResult second = checker.check(b);
    EXPECT_EQ(second.verdict, PreflightVerdict::Unreachable);
    EXPECT_EQ(second.detail, first.detail + " (not asked again)");
    EXPECT_EQ(second.name, "B");
}

// The window's Stop ends a check that waits on a silent server at once.
TEST_F(ProductTypeCheckTest, AStopEndsACheckThatWaitsAtOnce) {
    const LoopbackPort silent("127.73.0.10");
    FtpFileRequest request{"127.73.0.10", silent.port, "fw", "secret", "fw.bin"};
    WakeSignal stop;
    ProductTypeChecker checker(FtpCheckBounds{}, stop.fd());
    std::thread stopper([&] {
        std::this_thread::sleep_for(300ms);
        stop.raise();
    });
    const auto started = std::chrono::steady_clock::now();
    const ProductTypeCheckResult result = checker.check({"A", "127.73.0.10", request, ""});
    const auto took = std::chrono::steady_clock::now() - started;
    stopper.join();
    EXPECT_TRUE(result.stopped);
    EXPECT_GE(took, 250ms);
    EXPECT_LT(took, 1500ms);
}
