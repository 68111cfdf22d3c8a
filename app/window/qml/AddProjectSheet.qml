// "Add project": copy one of the user's GitHub projects onto the server, clone a public one
// by its address, or start a new folder. It binds to its AddProjectSheet controller and
// lays out; every rule lives there. While an action runs the form is disabled and "Cancel"
// still works. Names, descriptions, notes and errors are plain text.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Symbols as Symbols
import Velmora.Window

Page {
    id: view

    required property AddProjectSheetController sheet

    implicitWidth: 520
    implicitHeight: 520

    header: ToolBar {
        RowLayout {
            anchors.fill: parent
            ToolButton {
                objectName: "addProjectCancel"
                text: "Cancel"
                onClicked: view.sheet.cancel()
            }
            Label {
                objectName: "addProjectTitle"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: "Add project"
                textFormat: Text.PlainText
                font.bold: true
            }
            Item { implicitWidth: 60 }
        }
    }

    // One group of the form: an optional header and footer around its rows.
    component Section: ColumnLayout {
        id: section
        property string headerText
        property string footerText
        default property alias rows: box.data
        Layout.fillWidth: true
        spacing: 4
        Label {
            objectName: "sectionHeader"
            visible: section.headerText !== ""
            text: section.headerText
            textFormat: Text.PlainText
            font.weight: Font.DemiBold
            opacity: 0.7
        }
        Pane {
            id: card
            Layout.fillWidth: true
            padding: 12
            background: Rectangle { radius: 10; color: Qt.alpha(card.palette.text, 0.06) }
            ColumnLayout {
                id: box
                width: parent.width
                spacing: 8
            }
        }
        Label {
            objectName: "sectionFooter"
            visible: section.footerText !== ""
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: section.footerText
            textFormat: Text.PlainText
            font.pointSize: Qt.application.font.pointSize * 0.9
            opacity: 0.7
        }
    }

    ScrollView {
        anchors.fill: parent
        contentWidth: availableWidth

        ColumnLayout {
            id: form
            objectName: "addProjectForm"
            x: 16
            width: parent.width - 32
            spacing: 14
            enabled: view.sheet.working === ""

            Item { implicitHeight: 4 }
            TabBar {
                id: modes
                objectName: "modePicker"
                Layout.fillWidth: true
                currentIndex: view.sheet.modes.indexOf(view.sheet.mode)
                background: null
                Repeater {
                    model: view.sheet.modes
                    delegate: TabButton {
                        required property string modelData
                        objectName: "mode-" + modelData
                        text: modelData
                        onClicked: view.sheet.mode = modelData
                    }
                }
            }
            RowLayout {
                objectName: "workingRow"
                visible: view.sheet.working !== ""
                spacing: 10
                BusyIndicator { implicitWidth: 20; implicitHeight: 20; running: parent.visible }
                Label {
                    objectName: "workingText"
                    Layout.alignment: Qt.AlignVCenter
                    text: view.sheet.working
                    textFormat: Text.PlainText
                }
            }
            Label {
                objectName: "problemText"
                visible: view.sheet.problem !== ""
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: view.sheet.problem
                textFormat: Text.PlainText
                color: "red"
            }

            // ---- From GitHub
            ColumnLayout {
                objectName: "gitHubSections"
                visible: view.sheet.mode === "From GitHub"
                Layout.fillWidth: true
                spacing: 14

                Section {
                    objectName: "loadingSection"
                    visible: view.sheet.loading
                    BusyIndicator { Layout.alignment: Qt.AlignHCenter; running: parent.visible }
                }
                Section {
                    objectName: "reposSection"
                    visible: !view.sheet.loading && view.sheet.signedIn
                    headerText: "Signed in as " + view.sheet.user
                    footerText: view.sheet.reposFooter
                    TextField {
                        objectName: "repoSearch"
                        Layout.fillWidth: true
                        placeholderText: "Search your projects"
                        inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                        text: view.sheet.search
                        onTextEdited: view.sheet.search = text
                    }
                    Label {
                        objectName: "reposEmpty"
                        visible: view.sheet.emptyText !== ""
                        text: view.sheet.emptyText
                        textFormat: Text.PlainText
                        opacity: 0.7
                    }
                    Repeater {
                        model: view.sheet.visibleRepos
                        delegate: ItemDelegate {
                            id: repoRow
                            required property var modelData
                            required property int index
                            objectName: "repoRow" + index
                            Layout.fillWidth: true
                            onClicked: view.sheet.copyRepo(index)
                            contentItem: RowLayout {
                                spacing: 10
                                Symbols.SymbolIcon {
                                    Layout.preferredWidth: 20
                                    name: repoRow.modelData.isPrivate ? "lock.fill" : "globe"
                                    color: view.palette.text
                                    opacity: 0.6
                                    Accessible.name: repoRow.modelData.isPrivate ? "Private" : "Public"
                                }
                                ColumnLayout {
                                    spacing: 2
                                    Layout.fillWidth: true
                                    Label {
                                        objectName: "repoName"
                                        Layout.fillWidth: true
                                        text: repoRow.modelData.name
                                        textFormat: Text.PlainText
                                        font.weight: Font.Medium
                                        maximumLineCount: 1
                                        elide: Text.ElideRight
                                    }
                                    Label {
                                        objectName: "repoDetail"
                                        Layout.fillWidth: true
                                        text: repoRow.modelData.detail
                                        textFormat: Text.PlainText
                                        font.pointSize: Qt.application.font.pointSize * 0.85
                                        opacity: 0.7
                                        maximumLineCount: 1
                                        elide: Text.ElideRight
                                    }
                                }
                                Symbols.SymbolIcon { name: "arrow.down.circle"; color: view.palette.highlight }
                            }
                        }
                    }
                }
                Section {
                    objectName: "gitHubMissingSection"
                    visible: !view.sheet.loading && !view.sheet.signedIn
                    Label {
                        objectName: "notSignedInText"
                        visible: view.sheet.gh
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        text: "This server is not signed in to GitHub yet."
                        textFormat: Text.PlainText
                    }
                    Button {
                        objectName: "gitHubSignIn"
                        visible: view.sheet.gh
                        text: "Sign in to GitHub"
                        onClicked: view.sheet.signInToGitHub()
                    }
                    Label {
                        objectName: "noGitHubToolText"
                        visible: !view.sheet.gh
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        text: "GitHub's own tool is not on this server, so your private projects cannot be listed here. Public projects and new ones still work."
                        textFormat: Text.PlainText
                        opacity: 0.7
                    }
                }
                Section {
                    objectName: "addressSection"
                    headerText: "Or a public project by address"
                    TextField {
                        objectName: "addressField"
                        Layout.fillWidth: true
                        placeholderText: "https://github.com/someone/project"
                        inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase | Qt.ImhUrlCharactersOnly
                        text: view.sheet.address
                        onTextEdited: view.sheet.address = text
                    }
                    Button {
                        objectName: "addFromAddress"
                        text: "Add from this address"
                        enabled: view.sheet.canAddAddress
                        onClicked: view.sheet.copyAddress()
                    }
                }
            }

            // ---- Start new
            ColumnLayout {
                objectName: "newSections"
                visible: view.sheet.mode === "Start new"
                Layout.fillWidth: true
                spacing: 14

                Section {
                    objectName: "nameSection"
                    footerText: "Creates the folder on this server with a README and a list of things never to commit, such as password files."
                    TextField {
                        objectName: "nameField"
                        Layout.fillWidth: true
                        placeholderText: "Name, for example my-new-app"
                        inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                        text: view.sheet.name
                        onTextEdited: view.sheet.name = text
                    }
                    Label {
                        objectName: "nameHint"
                        visible: view.sheet.nameHint
                        text: "Letters, numbers, dashes, dots and underscores only."
                        textFormat: Text.PlainText
                        font.pointSize: Qt.application.font.pointSize * 0.85
                        color: "orange"
                    }
                }
                Section {
                    objectName: "gitHubToggles"
                    footerText: view.sheet.gitHubFooter
                    Switch {
                        objectName: "onGitHubToggle"
                        text: "Also create it on GitHub"
                        enabled: view.sheet.signedIn
                        checked: view.sheet.onGitHub
                        onToggled: view.sheet.onGitHub = checked
                    }
                    Switch {
                        objectName: "privateToggle"
                        visible: view.sheet.onGitHub && view.sheet.signedIn
                        text: "Private"
                        checked: view.sheet.isPrivate
                        onToggled: view.sheet.isPrivate = checked
                    }
                }
                Section {
                    objectName: "createSection"
                    Button {
                        objectName: "createProject"
                        text: "Create project"
                        enabled: view.sheet.canCreate
                        onClicked: view.sheet.create()
                    }
                }
            }
            Item { implicitHeight: 12 }
        }
    }
}
