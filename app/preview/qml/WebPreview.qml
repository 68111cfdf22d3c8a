// The preview's embedded browser: the page at `url` on a profile of its own that keeps
// nothing (no cookies, cache or storage outlive the view). The page comes from the server,
// so it gets no bridge into the app, no downloads, no permissions, no file choosers, no new
// windows, and it follows only http and https addresses. A load that has not finished after
// 60 s is stopped. New values of `url` and `reloadToken` go through the coordinator's rules.
// A load that gets no answer from the site is reported (`failed`) instead of the engine's own
// error page; an HTTP reply, an error status included, is the site's page and is shown.
import QtQuick
import QtWebEngine
import Velmora.Preview

Item {
    id: preview

    property url url
    property int reloadToken: 0
    // the page's browser, for tests
    readonly property alias view: web

    // The limit of one load.
    readonly property int loadLimitMs: 60000

    signal failed()
    signal loaded()

    WebPreviewCoordinator { id: coordinator }

    WebEngineProfile {
        id: profile
        offTheRecord: true
        httpCacheType: WebEngineProfile.MemoryHttpCache
        persistentCookiesPolicy: WebEngineProfile.NoPersistentCookies
        onDownloadRequested: download => download.cancel()
    }

    WebEngineView {
        id: web
        objectName: "webView"
        anchors.fill: parent
        profile: profile
        settings.javascriptCanAccessClipboard: false
        settings.javascriptCanPaste: false
        settings.javascriptCanOpenWindows: false
        settings.localContentCanAccessFileUrls: false
        settings.localContentCanAccessRemoteUrls: false
        settings.pluginsEnabled: false
        settings.screenCaptureEnabled: false
        settings.fullScreenSupportEnabled: false
        settings.errorPageEnabled: false

        onFeaturePermissionRequested: (origin, feature) => web.grantFeaturePermission(origin, feature, false)
        onNavigationRequested: request => {
            const scheme = request.url.toString().split(":")[0].toLowerCase()
            if (scheme !== "http" && scheme !== "https")
                request.action = WebEngineNavigationRequest.IgnoreRequest
        }
        onNewWindowRequested: request => {}
        onFileDialogRequested: request => {
            request.accepted = true
            request.dialogReject()
        }
        onRegisterProtocolHandlerRequested: request => request.reject()
        onLoadingChanged: info => {
            if (info.status === WebEngineView.LoadStartedStatus)
                limit.restart()
            else
                limit.stop()
            if (info.status === WebEngineView.LoadFailedStatus
                    && info.errorDomain !== WebEngineLoadingInfo.HttpStatusCodeDomain)
                preview.failed()
            else if (info.status === WebEngineView.LoadSucceededStatus
                     || info.status === WebEngineView.LoadFailedStatus)
                preview.loaded()
        }
    }

    Timer {
        id: limit
        interval: preview.loadLimitMs
        onTriggered: if (web.loading) web.stop()
    }

    function apply() {
        const step = coordinator.step(preview.url, preview.reloadToken)
        if (step === "load")
            web.url = preview.url
        else if (step === "reload")
            web.reload()
    }
    onUrlChanged: apply()
    onReloadTokenChanged: apply()
    Component.onCompleted: {
        web.url = preview.url
        apply()
    }
}
