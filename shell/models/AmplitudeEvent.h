#pragma once
// The closed list of analytics events. The raw value of a case is its name.

#include <optional>
#include <string>

namespace shell {

enum class AmplitudeEvent {
  change_favorite_status,
  access_granted,
  add_additional_face,
  tab_clicked,
  change_size_clicked,
  sound_button_clicked,
  improve_quality_clicked,
  terms_of_use_button_clicked,
  how_to_add_song,
  privacy_button_clicked,
  record_started,
  request_images_access,
  request_audio_access,
  request_video_access,
  select_image_button_clicked,
  generate_gif_button_clicked,
  select_faces_button_clicked,
  tap_listen_audio,
  post_processed,
  ask_notification,
  did_interrupt_post_processing,
  app_close_during_processing,
  tap_add_button,
  select_gif,
  select_avatar,
  added_custom_image,
  added_custom_image_v2,
  tap_record,
  stop_record,
  tap_share,
  end_sharing,
  tap_save,
  end_saving,
  open_screen,
  app_close,
  app_start,
  tap_button,
  filter_faces_button_pressed,
  tap_allow_all_photos_access,
  open_ios_settings,
  social_subscribe_button_clicked,
  permission_ask_att,
  permission_ask_att_result,
  email_recieved,
  email_did_appear,
  email_did_close_by_user,
  search_started,
  search_completed,
  gallery_bug,
  gif_complaint,
  not_interesting,
  roulette_start_session,
  roulette_end_session,
  live_mode_screen_captured,
  screen_viewed,
  rap_make_video,
  select_rap,
  select_create_rap,
  rap_generate_text_button_clicked,
  rap_generate_video_button_clicked,
  rap_tap_edit,
  rap_tap_tag,
  tap_close,
  tap_discord,
  onboarding_screen_viewed,
  gif_generated,
};

const char* rawValue(AmplitudeEvent event);
// The case of that name; none for a text that names no case (letter case counts).
std::optional<AmplitudeEvent> amplitudeEventFromRawValue(const std::string& text);

}  // namespace shell
