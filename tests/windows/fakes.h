#pragma once

// Stand-ins for the machine's edges: a fixed clock, a chosen device list, and scripted answers
// of the settings and save dialogs. Everything else in the windows' tests is real.

#include "seams.h"
#include "seriallink.h"
#include "startup.h"

#include <QQueue>

#include <functional>
#include <stdexcept>

namespace vora::test {

class FixedClock final : public Clock {
public:
    QTime now() const override { return time; }
    QTime time{9, 5, 3, 789};
};

class FakeDevices final : public DeviceList {
public:
    QStringList serialDevices() const override
    {
        if (!failure.isEmpty())
            throw std::runtime_error(failure.toStdString());
        return names;
    }
    QStringList names;
    QString failure;  ///< thrown as the enumeration's error when set
};

/// Answers the settings dialog: confirms `confirmed` when set, cancels otherwise.
class FakeLinkSettings final : public LinkSettingsPrompt {
public:
    std::optional<LinkSettings> ask(const LinkSettings &current, QWidget *) override
    {
        ++asked;
        shown = current;
        if (whileOpen)
            whileOpen();
        return confirmed;
    }
    std::optional<LinkSettings> confirmed;
    LinkSettings shown;
    int asked = 0;
    std::function<void()> whileOpen;  ///< runs while the dialog would be up
};

/// Answers the save dialog with `path` (empty: cancelled).
class FakeSavePath final : public SavePathPrompt {
public:
    QString ask(QWidget *, const QString &name, const QString &suffix) override
    {
        initialName = name;
        defaultSuffix = suffix;
        ++asked;
        return path;
    }
    QString path;
    QString initialName, defaultSuffix;
    int asked = 0;
};

/// Answers the open dialog with `path` (empty: cancelled).
class FakeOpenPath final : public OpenPathPrompt {
public:
    QString ask(QWidget *) override
    {
        ++asked;
        return path;
    }
    QString path;
    int asked = 0;
};

/// Answers the question before unsaved measurements are thrown away; remembers what it asked.
class FakeConfirm final : public ConfirmPrompt {
public:
    bool ask(QWidget *, const QString &question) override
    {
        questions << question;
        shown = question;
        if (whileOpen)
            whileOpen();
        return answer;
    }
    void retell(const QString &question) override { shown = question; }
    bool answer = false;  ///< "Nie" unless a test says "Tak"
    QStringList questions;
    QString shown;  ///< the text last shown, the retold one while the question is up
    std::function<void()> whileOpen;  ///< runs while the question would be up
};

/// The three windows over the fakes above, created afresh for each test.
struct Station {
    FixedClock clock;
    FakeDevices devices;
    FakeLinkSettings linkSettings;
    FakeSavePath savePath;
    FakeConfirm confirm;
    FakeOpenPath openPath;

    Station() { createForms({&clock, &devices, &linkSettings, &savePath, &confirm, &openPath}); }
    ~Station() { destroyForms(); }
};

} // namespace vora::test
