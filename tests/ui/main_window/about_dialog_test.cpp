#include "ui/main_window/about_dialog.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <optional>
#include <string>

#include "support/net_namespace.h"
#include "support/test_paths.h"
#include "ui/main_window/build_stamp.h"
#include "ui/platform/korvadesk_icon.h"

namespace {

// "Dec 16 2015-17:21:26", read without the code under test; nullopt unless it is such a
// moment (local time, or UTC).
std::optional<std::time_t> ReadStamp(const std::string& text, bool utc) {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char month[4] = {};
    std::tm fields{};
    char end = 0;
    if (std::sscanf(text.c_str(), "%3s %d %d-%d:%d:%d%c", month, &fields.tm_mday, &fields.tm_year,
                    &fields.tm_hour, &fields.tm_min, &fields.tm_sec, &end) != 6)
        return std::nullopt;
    const auto found = std::find_if(std::begin(kMonths), std::end(kMonths), [&](const char* name) {
        return std::strcmp(name, month) == 0;
    });
    if (found == std::end(kMonths)) return std::nullopt;
    fields.tm_mon = int(found - std::begin(kMonths));
    fields.tm_year -= 1900;
    fields.tm_isdst = -1;
    std::tm normal = fields;
    const std::time_t at = utc ? ::timegm(&normal) : std::mktime(&normal);
    if (normal.tm_mday != fields.tm_mday || normal.tm_mon != fields.tm_mon) return std::nullopt;
    return at;
}

#ifndef KORVADESK_TEST_SOURCE_DATE_EPOCH
std::time_t ModifiedAt(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mtime;
}
#endif

class AboutDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dialog = std::make_unique<AboutDialog>(QStringLiteral("Korvadesk"));
        m_dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_dialog.get()));
        m_version = m_dialog->findChild<QLabel*>("versionLabel");
        m_build = m_dialog->findChild<QLabel*>("buildLabel");
        m_product = m_dialog->findChild<QLabel*>("productLabel");
        ASSERT_TRUE(m_version && m_build && m_product);
    }

    void doubleClick(QPoint at) { QTest::mouseDClick(m_dialog.get(), Qt::LeftButton, {}, at); }

    std::unique_ptr<AboutDialog> m_dialog;
    QLabel* m_version = nullptr;
    QLabel* m_build = nullptr;
    QLabel* m_product = nullptr;
};

TEST_F(AboutDialogTest, Texts) {
    EXPECT_EQ(m_dialog->windowTitle(), "Korvadesk");
    EXPECT_EQ(m_product->text(), "Korvadesk");
    EXPECT_EQ(m_version->text(), "Version 1.0.7");
    ASSERT_TRUE(m_build->text().startsWith("Build time: "));
    const std::string stamp = m_build->text().mid(12).toStdString();
#ifdef KORVADESK_TEST_SOURCE_DATE_EPOCH
    // A reproducible build: the time the build was given, in UTC.
    EXPECT_EQ(ReadStamp(stamp, true), std::optional<std::time_t>(KORVADESK_TEST_SOURCE_DATE_EPOCH))
        << stamp;
#else
    // Compiled after its source was last written, and before this test was linked.
    const std::optional<std::time_t> at = ReadStamp(stamp, false);
    ASSERT_TRUE(at) << stamp;
    EXPECT_GE(*at + 1,
              ModifiedAt(std::string(KORVADESK_SOURCE_DIR) + "/src/ui/main_window/build_stamp.cpp"))
        << stamp;
    EXPECT_LE(*at, ModifiedAt("/proc/self/exe")) << stamp;
#endif
    EXPECT_TRUE(m_build->isHidden());
    EXPECT_TRUE(m_dialog->findChild<QPushButton*>("okButton")->isDefault());
}

// korvadesk-cli --version prints the version this box shows.
TEST_F(AboutDialogTest, TheCommandLineTellsTheSameVersion) {
    const testnet::CommandResult r = testnet::RunCommand({testpaths::kCliBin, "--version"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_TRUE(m_version->text().startsWith("Version "));
    EXPECT_EQ(r.out, "korvadesk-cli " + m_version->text().mid(8).toStdString() + "\n");
}

TEST_F(AboutDialogTest, DoubleClickOnTheVersionLineToggles) {
    doubleClick(m_version->geometry().center());
    EXPECT_TRUE(m_dialog->buildLineShown());
    EXPECT_TRUE(m_build->isVisible());
    doubleClick(m_version->geometry().topLeft() + QPoint(1, 1));
    EXPECT_FALSE(m_dialog->buildLineShown());
    EXPECT_TRUE(m_build->isHidden());
}

TEST_F(AboutDialogTest, DoubleClickElsewhereChangesNothing) {
    doubleClick(m_product->geometry().center());
    doubleClick({AboutDialog::kPictureLeft + 60, 60});  // the picture
    doubleClick({m_dialog->width() - 2, m_dialog->height() - 2});
    doubleClick(m_build->geometry().center());  // where the hidden line would be
    EXPECT_FALSE(m_dialog->buildLineShown());
    EXPECT_TRUE(m_build->isHidden());
}

TEST_F(AboutDialogTest, OpensHiddenAgain) {
    doubleClick(m_version->geometry().center());
    AboutDialog again(QStringLiteral("Korvadesk"));
    EXPECT_FALSE(again.buildLineShown());
    EXPECT_TRUE(again.findChild<QLabel*>("buildLabel")->isHidden());
}

TEST_F(AboutDialogTest, WhiteCornersShowTheBackground) {
    const QImage shot = m_dialog->grab().toImage();
    const QRgb background = m_dialog->palette().color(QPalette::Window).rgb();
    ASSERT_NE(background, qRgb(255, 255, 255)) << "the check needs a non-white background";
    // The picture's top-left corner is white in the artwork.
    ASSERT_EQ(KorvadeskArtwork().pixel(0, 0), qRgb(255, 255, 255));
    EXPECT_EQ(shot.pixel(AboutDialog::kPictureLeft, 0), background);
    EXPECT_EQ(shot.pixel(AboutDialog::kPictureLeft + 119, 122), background);
    // Its middle is drawn.
    const QRgb middle = shot.pixel(AboutDialog::kPictureLeft + 60, 40);
    EXPECT_NE(middle, background);
    EXPECT_GT(qBlue(middle), qRed(middle));
}

TEST(KorvadeskArtwork, SizesAndIcon) {
    const QImage picture = KorvadeskArtwork();
    EXPECT_EQ(picture.size(), QSize(120, 123));
    EXPECT_FALSE(KorvadeskIcon().isNull());
    EXPECT_FALSE(KorvadeskIcon().availableSizes().isEmpty());
}

struct StampCase {
    const char* name;
    const char* date;
    const char* time;
    const char* shown;
};

void PrintTo(const StampCase& c, std::ostream* out) {
    *out << c.date << " " << c.time;
}

class BuildStampTest : public ::testing::TestWithParam<StampCase> {};

TEST_P(BuildStampTest, Formats) {
    EXPECT_EQ(FormatBuildStamp(GetParam().date, GetParam().time), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BuildStampTest,
    ::testing::Values(StampCase{"Afternoon", "Dec 16 2015", "17:21:26", "Dec 16 2015-17:21:26"},
                      StampCase{"SingleDigitDay", "Jan  6 2027", "09:05:00", "Jan 6 2027-09:05:00"},
                      StampCase{"LeapDay", "Feb 29 2028", "00:00:00", "Feb 29 2028-00:00:00"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BuildStamp, ThisBuildsStampHasTheFormat) {
    const QString stamp = QString::fromStdString(BuildStamp());
    EXPECT_TRUE(
        QRegularExpression("^[A-Z][a-z]{2} [1-9][0-9]? [0-9]{4}-[0-9]{2}:[0-9]{2}:[0-9]{2}$")
            .match(stamp)
            .hasMatch())
        << stamp.toStdString();
}

}  // namespace
