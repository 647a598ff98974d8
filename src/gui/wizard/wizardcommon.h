#pragma once

class QLabel;

namespace FHC {

/// Label styling the setup pages and the re-login dialog share.
namespace WizardCommon {
    /// A red banner that keeps its space while hidden; starts hidden.
    void initErrorLabel(QLabel *errorLabel);
    /// Half-transparent text, for status and hint lines.
    void customizeHintLabel(QLabel *label);
}

} // namespace FHC
