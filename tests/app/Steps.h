#pragma once
// Steps several journeys share: finding the tab bar, switching tabs, finding a song, choosing a
// photo, walking on to the result screen, looking at a saved film.

#include <QString>
#include <string>
#include <utility>

#include "tests/app/Driver.h"

namespace flow {
class PreviewViewController;
class ProcessingViewController;
class SelectFaceViewController;
class SelectQualityViewController;
}  // namespace flow
namespace intake {
class PickLibraryViewCell;
}  // namespace intake
namespace live {
class LiveViewController;
}
namespace sharing {
class ShareViewController;
}
namespace shell {
class DefaultTabBarController;
}
namespace songs {
class SongsViewController;
}
namespace uikit {
class TabBarController;
}

namespace uikit {
class AlertController;
}

namespace apptest {

// The main tab bar, once it is what the window shows.
shell::DefaultTabBarController* waitForTabBar(Driver& driver);
bool selectTab(Driver& driver, uikit::TabBarController* tabs, int index, const std::string& name);
// The Live tab with both of its permissions given through its access panel (the picture
// `accessShot` of the panel kept when named); null when it did not come.
live::LiveViewController* openLiveWithAccess(Driver& driver, const QString& accessShot = {});
// The songs screen as a person sees it: its sections, several covers with titles, and each
// cover wholly on the screen playing its preview (a picture has come).
void checkSongsPlay(Driver& driver, songs::SongsViewController& screen);
// Once the tracking question is answered (the journey answers permission questions): searches
// the catalogue for `typed`, taps the song whose title holds `title` and waits for its preview.
flow::PreviewViewController* openSongBySearch(Driver& driver, const QString& typed,
                                              const QString& title);
// Waits until the window's top screen (a presented one, or the root) has come in.
bool waitForTopScreenIn(Driver& driver, const std::string& what);
// The alert on top of the window, once it has come in; null (and the journey failed) when none
// came within `milliseconds`.
uikit::AlertController* waitForAlert(Driver& driver, const std::string& what,
                                     int milliseconds = 20000);
// A picture of the library whose file is `name`, as the library tab shows it.
intake::PickLibraryViewCell* libraryCell(Driver& driver, const std::string& name);
// From the preview: the pick button, the library (allowing access when asked) and the photo
// whose file is `name`; with `showAllPhotos` the person first turns off the library's showing
// only photos with faces.
bool pickLibraryPhoto(Driver& driver, flow::PreviewViewController& preview, const std::string& name,
                      bool showAllPhotos = false);
// The quality sheet, once it stands fully up in the window (inside its bottom sheet).
flow::SelectQualityViewController* visibleQualitySheet(Driver& driver);
// After a photo is chosen: answers what comes (the quality sheet) until the result screen shows,
// and fails when no processing screen, or a second one, came on the way.
// On the quality sheet a person takes the higher quality unless told otherwise.
enum class QualityChoice { high, low };
sharing::ShareViewController* waitForResult(Driver& driver, flow::PreviewViewController& preview,
                                            QualityChoice quality = QualityChoice::high);
// The result screen once the film it was given shows in its player view and moves on.
bool waitForResultPlaying(Driver& driver, sharing::ShareViewController& result);
// The tracking pre-prompt and the three onboarding pages, each alone on screen with its film
// playing, answered until the tab bar shows.
void walkOnboarding(Driver& driver);
// The face selection once it shows. Only its showing is waited for: pushed while the picker goes
// away, the screen is not always told that it has appeared.
flow::SelectFaceViewController* waitForFaceSelection(Driver& driver, const std::string& what);
// The face selection screen's faces: taps `count` faces (left to right) and confirms.
bool chooseFaces(Driver& driver, flow::SelectFaceViewController& screen, int count);
// The result screen's film playing, then "Save and share": the film that lands in the photo
// library folder, checked as waitForSavedFilm checks it (empty when none came or it is wrong).
QString saveResultToLibrary(Driver& driver, sharing::ShareViewController& result,
                            const QString& libraryFolder, const QString& sound);
// The camera for the live screen and the picker's camera tab: a face film with sound made from a
// photo, long enough for a whole journey (a film camera does not start again at its end).
struct JourneyProfile;
bool makeCameraFilm(const JourneyProfile& profile);
// What ffprobe says of a film's streams: "h264,aac" and its length in seconds.
std::pair<QString, double> probeFilm(const QString& file);
// The sound file of the preview's song; empty when it has none.
QString songSoundFile(const flow::PreviewViewController& preview);
// After the result's save: the film that came into the photo library folder, checked with ffprobe
// (H.264 and AAC, as long as the `sound` file give or take half a second); empty when none came.
QString waitForSavedFilm(Driver& driver, const QString& library, const QString& sound);

}  // namespace apptest
