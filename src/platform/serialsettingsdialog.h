#pragma once

#include "seams.h"
#include "seriallink.h"

#include <QDialog>

class QComboBox;
class QPushButton;

namespace vora {

/// The link's "Setup" dialog: shows the given settings and hands back what the user chose.
/// The port is an editable list of the ports the system lists, so a typed name or path is taken too.
class SerialSettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit SerialSettingsDialog(const LinkSettings &current, QWidget *parent = nullptr);

    /// The settings as the fields show them now.
    LinkSettings settings() const;

private:
    QComboBox *m_port;         ///< device name, from the list or typed
    QComboBox *m_baudRate;     ///< bits per second
    QComboBox *m_dataBits;     ///< bits per character
    QComboBox *m_stopBits;     ///< 1, 1.5 or 2
    QComboBox *m_parity;       ///< none, odd, even, mark, space
    QComboBox *m_flowControl;  ///< none, software (XON/XOFF), hardware (RTS/CTS)
    QPushButton *m_ok;         ///< confirms
    QPushButton *m_cancel;     ///< leaves everything as it was
};

/// The real settings dialog behind the main window's port-settings command.
class SerialSettingsPrompt final : public LinkSettingsPrompt {
public:
    std::optional<LinkSettings> ask(const LinkSettings &current, QWidget *parent) override;
};

} // namespace vora
