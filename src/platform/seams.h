#pragma once

// The places where the machine cannot give the real thing in a test: the wall clock, the list
// of serial devices, and the answers of modal dialogs. main.cpp builds the real ones; tests
// hand the windows their own.

#include <QString>
#include <QStringList>
#include <QTime>

#include <optional>

class QWidget;

namespace vora {

struct LinkSettings;

/// The local wall clock.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QTime now() const = 0;
};

/// What tells one serial device from another where the system knows it: the serial number
/// and the maker's and product's ids of a USB bridge. Nothing for a pseudo-terminal or a
/// Bluetooth port.
struct DeviceIdentity {
    QString serialNumber;
    int vendorId = -1;   ///< -1 for none
    int productId = -1;  ///< -1 for none
    bool known() const { return !serialNumber.isEmpty() || vendorId >= 0 || productId >= 0; }
    bool operator==(const DeviceIdentity &) const = default;
};

/// The serial-type devices the system knows, each as a description followed by the port name
/// in parentheses, in a stable order. Throws std::runtime_error with a message on failure.
class DeviceList {
public:
    virtual ~DeviceList() = default;
    virtual QStringList serialDevices() const = 0;
    /// What identifies the device at `path` (a device file, or a link to one) now; nothing
    /// where the system tells nothing or no device is there.
    virtual DeviceIdentity identityOf(const QString & /*path*/) const { return {}; }
};

/// The serial settings dialog: the settings the user confirmed, or nothing when cancelled.
class LinkSettingsPrompt {
public:
    virtual ~LinkSettingsPrompt() = default;
    virtual std::optional<LinkSettings> ask(const LinkSettings &current, QWidget *parent) = 0;
};

/// The save dialog: the chosen path, or an empty text when cancelled.
class SavePathPrompt {
public:
    virtual ~SavePathPrompt() = default;
    virtual QString ask(QWidget *parent, const QString &initialName, const QString &defaultSuffix) = 0;
};

/// The open dialog: the chosen existing file, or an empty text when cancelled.
class OpenPathPrompt {
public:
    virtual ~OpenPathPrompt() = default;
    virtual QString ask(QWidget *parent) = 0;
};

/// The common error box: OK goes back to the program, Abort ends it.
class ErrorPrompt {
public:
    enum class Answer { Ok, Abort };
    virtual ~ErrorPrompt() = default;
    virtual Answer ask(const QString &title, const QString &message) = 0;
};

/// A yes/no question before the program throws away what the user would lose; true for "Tak".
/// The safe answer, "Nie", is the default.
class ConfirmPrompt {
public:
    virtual ~ConfirmPrompt() = default;
    virtual bool ask(QWidget *parent, const QString &question) = 0;
    /// While ask() waits for the answer: shows the question with a new text instead.
    virtual void retell(const QString &question) = 0;
};

/// Everything above, as one bundle handed to the windows.
struct Seams {
    Clock *clock = nullptr;
    DeviceList *devices = nullptr;
    LinkSettingsPrompt *linkSettings = nullptr;
    SavePathPrompt *savePath = nullptr;
    ConfirmPrompt *confirm = nullptr;
    OpenPathPrompt *openPath = nullptr;
};

} // namespace vora
