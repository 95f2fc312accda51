pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Lunavo.Views

// The Navidrome sign-in form inside the welcome card. The password field never echoes; its
// text goes to the model, which takes it at "Connect" and empties the field when the attempt ends.
Column {
    id: form
    required property NavidromeSignInModel model
    spacing: AppTheme.spacingXL
    width: 408

    Accessible.role: Accessible.Form
    Accessible.name: "Connect to Navidrome"

    Connections {
        target: form.model
        function onPasswordCleared() { passwordRow.text = "" }
    }

    Row {
        width: parent.width
        PanelText {
            id: title
            width: parent.width - backButton.width
            anchors.verticalCenter: parent.verticalCenter
            text: "Connect to Navidrome"
            size: AppTheme.titleSize
            weight: Font.Bold
            Accessible.role: Accessible.Heading
        }
        TextButton {
            id: backButton
            anchors.verticalCenter: parent.verticalCenter
            label: "Back"
            onClicked: form.model.back()
        }
    }
    PanelText {
        width: parent.width
        text: "Enter your Navidrome server details to connect."
        size: AppTheme.bodySize
        secondary: true
        opacity: 0.78
    }

    component FieldRow: Row {
        id: fieldRow
        property string label
        property alias text: input.text
        property string placeholder
        property bool secret: false
        // The user changed the text (a change from the model is no edit).
        signal edited()
        width: form.width
        spacing: AppTheme.spacingM
        PanelText {
            width: 100
            anchors.verticalCenter: parent.verticalCenter
            horizontalAlignment: Text.AlignRight
            // A label longer than its column goes on to a second line instead of losing its end.
            wrapMode: Text.WordWrap
            elide: Text.ElideNone
            maximumLineCount: 2
            text: fieldRow.label
            size: AppTheme.footnoteSize
            weight: Font.DemiBold
            secondary: true
            opacity: 0.85
            Accessible.ignored: true
        }
        TextField {
            id: input
            width: fieldRow.width - 108
            anchors.verticalCenter: parent.verticalCenter
            placeholderText: fieldRow.placeholder
            placeholderTextColor: AppTheme.placeholderText
            echoMode: fieldRow.secret ? TextInput.Password : TextInput.Normal
            passwordCharacter: "\u2022"
            inputMethodHints: fieldRow.secret ? (Qt.ImhHiddenText | Qt.ImhSensitiveData | Qt.ImhNoPredictiveText)
                                              : Qt.ImhNoAutoUppercase
            // Copying out of the password field is not offered.
            persistentSelection: false
            selectByMouse: !fieldRow.secret
            font.family: AppTheme.fontFamily
            font.pixelSize: AppTheme.bodySize
            font.weight: Font.Medium
            color: AppTheme.primaryText
            leftPadding: AppTheme.spacingM
            rightPadding: AppTheme.spacingM
            topPadding: AppTheme.spacingS
            bottomPadding: AppTheme.spacingS
            background: Rectangle { radius: AppTheme.radiusS; color: AppTheme.settingsFieldFill }
            onTextEdited: fieldRow.edited()
            // Return connects, as the button does.
            onAccepted: form.model.connectToServer()
            FocusRing { shown: input.activeFocus }
            // Qt Quick withholds the accessible name of a password field; its label stands in.
            property string accessibleLabel: fieldRow.label
            Accessible.name: fieldRow.label
            Accessible.role: Accessible.EditableText
            Accessible.passwordEdit: fieldRow.secret
        }
    }

    Column {
        width: parent.width
        spacing: AppTheme.spacingM
        FieldRow {
            label: "Server Name"; placeholder: "My Music"
            text: form.model.serverName
            onEdited: form.model.serverName = text
        }
        FieldRow {
            label: "Server URL"; placeholder: "http://192.168.1.20:4533"
            text: form.model.serverURL
            onEdited: form.model.serverURL = text
        }
        FieldRow {
            label: "Username"; placeholder: "your-username"
            text: form.model.username
            onEdited: form.model.username = text
        }
        FieldRow {
            id: passwordRow
            label: "Password"; placeholder: "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022"
            secret: true
            onTextChanged: form.model.setPassword(text)
        }
        FieldRow {
            label: "Public URL (optional)"; placeholder: "https://music.example.com"
            text: form.model.publicURL
            onEdited: form.model.publicURL = text
        }
    }

    PanelText {
        visible: form.model.errorMessage.length > 0
        width: parent.width
        text: form.model.errorMessage
        wrapMode: Text.Wrap
        size: AppTheme.footnoteSize
        color: AppTheme.systemYellow
        Accessible.role: Accessible.AlertMessage
    }

    Item {
        width: parent.width
        height: connectButton.height
        PanelButton {
            id: connectButton
            anchors.right: parent.right
            leftPadding: 14
            rightPadding: 14
            topPadding: AppTheme.spacingM
            bottomPadding: AppTheme.spacingM
            Accessible.name: "Connect"
            Accessible.description: form.model.isConnecting ? "Connecting" : ""
            onClicked: form.model.connectToServer()
            background: Rectangle {
                radius: height / 2
                color: AppTheme.accent
                opacity: form.model.isValid ? 1 : 0.4
            }
            contentItem: Row {
                spacing: AppTheme.spacingS
                Spinner {
                    visible: form.model.isConnecting
                    running: visible
                    width: 14
                    height: 14
                    tint: AppTheme.onAccent
                    anchors.verticalCenter: parent.verticalCenter
                    Accessible.name: "Connecting"
                }
                PanelText {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Connect"
                    size: AppTheme.bodySize
                    weight: Font.Bold
                    color: AppTheme.onAccent
                    opacity: form.model.isValid ? 1 : 0.5
                    Accessible.ignored: true
                }
            }
            cursorDisabled: false
        }
    }
}
