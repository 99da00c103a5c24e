// The microphone in the web views: media capture and Web Audio on, and the user-media request
// granted for audio only and only to the application's own pages. A test build may put WebKit's
// mock devices in place of the machine's (the test settings' "mockCaptureDevices").
#include "gui.hpp"
#include "velmaris/host/settings.hpp"
#include "velmaris/host/test_hooks.hpp"
#include "velmaris/host/webview_wire.hpp"

namespace vm::host::gui {

namespace {

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  const char* uri = webkit_web_view_get_uri(view);
  const bool ours = uri && is_app_page(uri);
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    const bool audio_only = webkit_user_media_permission_is_for_audio_device(media) &&
                            !webkit_user_media_permission_is_for_video_device(media) &&
                            !webkit_user_media_permission_is_for_display_device(media);
    if (ours && audio_only) webkit_permission_request_allow(request);
    else webkit_permission_request_deny(request);
    return TRUE;
  }
  // The names of the microphones, for the choice of the input.
  if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
    if (ours) webkit_permission_request_allow(request);
    else webkit_permission_request_deny(request);
    return TRUE;
  }
  return FALSE;  // WebKit's default: refused
}

}  // namespace

void enable_media_capture(WebKitWebView* view) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_webaudio(settings, TRUE);
  if constexpr (kTestHooks) {
    if (deployment_settings().mock_capture_devices) webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
  }
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
}

}  // namespace vm::host::gui
