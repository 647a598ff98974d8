#pragma once

class QLabel;

namespace FHC {

/// Label looks that the setup pages and the login widgets share.
namespace LabelStyle {
    /// A red banner that keeps its space while hidden; starts hidden.
    void initErrorLabel(QLabel *errorLabel);
    /// Half-transparent text, for status and hint lines.
    void customizeHintLabel(QLabel *label);
}

} // namespace FHC
