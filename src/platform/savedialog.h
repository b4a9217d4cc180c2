#pragma once

#include "seams.h"

namespace vora {

/// The save dialog of the export command (`SaveDialog1`): Qt's own file dialog, so that it looks
/// and behaves the same on every desktop and under a bare X server. It adds the default suffix
/// to a name typed without one and asks before an existing file is replaced.
class SaveDialog final : public SavePathPrompt {
public:
    QString ask(QWidget *parent, const QString &initialName, const QString &defaultSuffix) override;
};

} // namespace vora
