#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include "DialogTestSupport.h"
#include "cqlmzyvQtHelpViewer.h"

using namespace dialog_test;

namespace {

const char* const kTopics[] = {"index.html",    "setup.html",    "lcapture.html",
                               "automate.html", "analysis.html", "basic_database.html"};

QString HelpFolder() {
    return QStringLiteral(MORVANE_SOURCE_DIR "/help/");
}

class HelpTest : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        cqlmzyvHelpViewer::Install(&viewer);
    }
    void TearDown() override {
        cqlmzyvHelpViewer::Install(nullptr);
        DialogTest::TearDown();
    }
    cqlmzyvQtHelpViewer viewer;
};

} // namespace

// Every topic the window asks for opens its own page (the bundled one, from
// the build tree) in the browser.
TEST_F(HelpTest, EveryTopicOpensItsPage) {
    for (const char* topic : kTopics) {
        SCOPED_TRACE(topic);
        services.urls.clear();
        host->app->ShowHelpTopic(cqlmString(topic));
        ASSERT_EQ(services.urls.size(), 1u);
        const QUrl url(services.urls[0]);
        EXPECT_TRUE(url.isLocalFile());
        EXPECT_EQ(QFileInfo(url.toLocalFile()).canonicalFilePath(),
                  QFileInfo(HelpFolder() + topic).canonicalFilePath());
    }
}

TEST_F(HelpTest, AMissingPageShowsNothing) {
    host->app->ShowHelpTopic(u"no such page.html");
    host->app->ShowHelpTopic(u"");
    EXPECT_TRUE(services.urls.empty());
    // A page that is where it was asked for is taken as it is.
    const std::string page = folder / "own.html";
    TempFolder::WriteBytes(page, "<html></html>");
    EXPECT_EQ(cqlmzyvQtHelpViewer::FindPage(QString::fromStdString(page)), QString::fromStdString(page));
}

// The pages hang together: each has a title, and every link to another page
// names a page that is there.
TEST(HelpPages, TitlesAndLinks) {
    static const QRegularExpression link("href=\"([^\"#:]+)(#[^\"]*)?\"");
    for (const char* topic : kTopics) {
        SCOPED_TRACE(topic);
        QFile file(HelpFolder() + topic);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString html = QString::fromUtf8(file.readAll());
        EXPECT_TRUE(html.contains("<title>")) << topic;
        EXPECT_TRUE(html.contains("<h1>")) << topic;
        for (auto it = link.globalMatch(html); it.hasNext();) {
            const QString target = it.next().captured(1);
            EXPECT_TRUE(QFileInfo::exists(HelpFolder() + target)) << target.toStdString();
        }
    }
}
