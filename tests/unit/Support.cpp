#include "Support.h"

#include "cardsim/JournalReader.h"
#include "cardsim/WdgSim.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QLocale>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstdlib>
#include <fstream>

platform::Application& app()
{
    return *static_cast<platform::Application*>(QCoreApplication::instance());
}

QStringList memoLines(const TMainForm& form)
{
    const QString text = form.LogMemo->toPlainText();
    return text.isEmpty() ? QStringList{} : text.split(QLatin1Char('\n'));
}

void spinFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool LoopUntil::run()
{
    bool gaveUp = false;
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, [&] {
        gaveUp = true;
        loop_.quit();
    });
    giveUp.start(kGiveUpMs);
    loop_.exec();
    return !gaveUp;
}

void runThroughWaits(int waits)
{
    QEventLoop loop;
    QTimer step;
    step.setSingleShot(true);
    int left = waits;
    QObject::connect(&step, &QTimer::timeout, [&] {
        if (--left > 0)
            step.start(1);
        else
            loop.quit();
    });
    step.start(1);
    loop.exec();
}

bool waitExposed(QWidget* window)
{
    for (int waited = 0; waited < 5000; waited += 10) {
        if (window->windowHandle() && window->windowHandle()->isExposed())
            return true;
        spinFor(10);
    }
    return false;
}

BoxAnswerer::BoxAnswerer()
{
    QObject::connect(&timer, &QTimer::timeout, [this] {
        QMessageBox* box = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible())
                box = b;
        }
        if (!box)
            return;
        boxes.push_back({box->windowTitle(), box->text(), box->icon(), static_cast<int>(box->buttons().size())});
        box->button(QMessageBox::Ok)->click();
    });
    timer.start(10);
}

void CardTest::SetUp()
{
    ASSERT_TRUE(dir_.isValid());
    journalPath_ = dir_.filePath(QStringLiteral("journal")).toStdString();
    qputenv("WDGSIM_JOURNAL", QByteArray::fromStdString(journalPath_));
    qputenv("WDGSIM_LOCK", dir_.filePath(QStringLiteral("card.lock")).toLocal8Bit());
    fakeclock::reset();
    QLocale::setDefault(QLocale::c());
    PetLog = TLoggable(QStringLiteral("WDGPet"));
    TempLog = TLoggable(QStringLiteral("WDGReadTemp"));
    useCard();
}

void CardTest::TearDown()
{
    QLocale::setDefault(QLocale::system());
    app().OnIdle.clear();
    app().OtherCopy.reset();
}

void CardTest::useCard(const std::string& scenario)
{
    qputenv("WDGSIM_SCENARIO", QByteArray::fromStdString(scenario));
    wdgsim_reset();
    std::ofstream(journalPath_, std::ios::trunc);
}

std::vector<std::string> CardTest::calls() const
{
    return wdgsim::journal::callNames(wdgsim::journal::read(journalPath_));
}

int CardTest::callCount(const std::string& name) const
{
    const auto all = calls();
    return static_cast<int>(std::count(all.begin(), all.end(), name));
}

std::unique_ptr<TMainForm> CardTest::makeForm()
{
    return std::make_unique<TMainForm>(app());
}
