/*
 * Builds the rows of the settings screen and its debug section, along with the text helpers around
 * them. An environment struct gathers configuration, device and service values, a generator keeps
 * it, and each items() call turns it into fresh rows, reading switch states from the defaults
 * store at that moment. Row closures carry a pointer to that store, so it must outlive the rows as
 * well as the generator. Row equality and hashing use the same fields and leave the closures out.
 */
#include "shell/models/SettingsItems.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "content/Configuration.h"
#include "content/ExperimentManager.h"
#include "content/StoragePaths.h"
#include "content/UserDefaultsStorage.h"
#include "face/ModelWrapper.h"
#include "foundation/DeviceModel.h"
#include "foundation/Fatal.h"
#include "foundation/UUID.h"
#include "shell/models/Bundle.h"
#include "shell/models/RemoteNotification.h"

namespace shell {

namespace {

// The shifted seed terms make the result depend on order, so the same parts mixed in another
// sequence give another seed.
void combine(std::size_t& seed, std::size_t value) {
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

std::size_t textHash(const std::string& text) {
  return std::hash<std::string>{}(text);
}

// Makes a new object on each call, with no coloured spans. Texts compare by pointer, so two calls
// with the same string give unequal texts.
AttributedTextRef whiteText(const std::string& text) {
  return std::make_shared<const AttributedText>(AttributedText{text, {}});
}

}  // namespace

// Closures cannot be compared and are left out, as is the generator of a SettingsItem. A switch
// counts its state, so the same row on and off differs. ContactUsItem texts compare by pointer,
// not by characters.
bool sameItemType(const ItemType& a, const ItemType& b) {
  if (a.index() != b.index()) return false;
  return std::visit(
      [&](const auto& left) -> bool {
        using T = std::decay_t<decltype(left)>;
        // The index check above ensures that b holds the same alternative; std::get would throw
        // otherwise.
        const auto& right = std::get<T>(b);
        if constexpr (std::is_same_v<T, LinkToWebItem>)
          return left.title == right.title && left.url == right.url && left.event == right.event;
        else if constexpr (std::is_same_v<T, SwitchItem>)
          return left.title == right.title && left.isSwitchOn == right.isSwitchOn;
        else if constexpr (std::is_same_v<T, ContactUsItem>)
          return left.text == right.text && left.copyText == right.copyText;
        else
          return left.title == right.title;
      },
      a);
}

// Must draw on the same fields as sameItemType, or equal items could get different hashes. Change
// the two together.
std::size_t itemTypeHash(const ItemType& type) {
  std::size_t seed = 0;
  combine(seed, type.index());
  std::visit(
      [&](const auto& item) {
        using T = std::decay_t<decltype(item)>;
        if constexpr (std::is_same_v<T, LinkToWebItem>) {
          combine(seed, textHash(item.title));
          combine(seed, textHash(item.url));
          // A presence flag goes in before the event's name, so a link without an event still
          // mixes a value in at this place.
          combine(seed, item.event ? 1 : 0);
          if (item.event) combine(seed, textHash(rawValue(*item.event)));
        } else if constexpr (std::is_same_v<T, SwitchItem>) {
          combine(seed, textHash(item.title));
          combine(seed, item.isSwitchOn ? 1 : 0);
        } else if constexpr (std::is_same_v<T, ContactUsItem>) {
          combine(seed, std::hash<const void*>{}(item.text.get()));
          combine(seed, textHash(item.copyText));
        } else {
          combine(seed, textHash(item.title));
        }
      },
      type);
  return seed;
}

Item::Item(ItemType type) : type(std::move(type)), identifier(foundation::makeUUIDString()) {}

std::size_t itemHash(const Item& item) {
  std::size_t seed = itemTypeHash(item.type);
  combine(seed, textHash(item.identifier));
  return seed;
}

// A configuration key without a value reads as an empty string, which for the three web addresses
// ends in the fatal check of the ItemsGenerator constructor. The struct is filled by position, so
// the reads must keep the order of the fields; two swapped strings would still compile.
SettingsEnvironment SettingsEnvironment::current(
    std::function<std::string(const std::string&)> localized) {
  auto read = [](const char* key) { return content::configurationValue(key).value_or(""); };
  return {read("termsOfUseURL"),
          read("privacyPolicyURL"),
          read("howToAddSongURL"),
          read("supportEmail"),
          foundation::isHighPerformanceDevice(),
          Bundle::isSandboxReceipt(),
          std::move(localized)};
}

// Checks and builds the links once, so a bad address is caught when the generator is made, not
// when a row is tapped.
ItemsGenerator::ItemsGenerator(SettingsEnvironment environment, defaults::UserDefaults& defaults,
                               std::shared_ptr<const SettingsItemGenerator> debug)
    : environment_(std::move(environment)), defaults_(defaults), debug_(std::move(debug)) {
  auto link = [](std::string title, const std::string& url, AmplitudeEvent event) {
    // Starting at position 0, rfind can match only at the very beginning, which makes this a
    // prefix test. An empty address fails it too.
    if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0)
      foundation::fatal("Not a web address for \"" + title + "\": " + url);
    return LinkToWebItem{std::move(title), url, event};
  };
  // Without a localizer the key itself becomes the title.
  auto localized =
      environment_.localized ? environment_.localized : [](const std::string& key) { return key; };
  linkItems_ = {
      link("Terms of use", environment_.termsOfUseURL, AmplitudeEvent::terms_of_use_button_clicked),
      link("Privacy policy ", environment_.privacyPolicyURL,
           AmplitudeEvent::privacy_button_clicked),
      link(localized("settingsHowAddSong"), environment_.howToAddSongURL,
           AmplitudeEvent::how_to_add_song)};
}

std::vector<Item> ItemsGenerator::items() const {
  std::vector<Item> items;
  for (const auto& link : linkItems_) items.emplace_back(link);
  const std::string prefix = "Support: ";
  auto support = std::make_shared<AttributedText>();
  support->text = prefix + environment_.supportEmail;
  // The prefix is 9 characters long, so the blue span starts at index 9 and covers just the
  // address.
  support->spans.push_back({prefix.size(), environment_.supportEmail.size(), "blue"});
  items.emplace_back(ContactUsItem{support, environment_.supportEmail});
  if (!environment_.isHighPerformanceDevice) {
    // The closure holds the store's address and not this, so the switch keeps working after the
    // generator is gone.
    defaults::UserDefaults* store = &defaults_;
    items.emplace_back(SwitchItem{
        "Maximum quality", defaults_.boolForKey(content::DefaultsKey::enableCustomQuality),
        [store](bool isOn) { store->set(content::DefaultsKey::enableCustomQuality, isOn); }});
  }
  if (environment_.isSandboxReceipt && debug_) items.emplace_back(SettingsItem{"Debug", debug_});
  return items;
}

CopybleItem::CopybleItem(const std::string& shown, std::string copyText)
    : text(whiteText(shown)), copybleText(std::move(copyText)) {}

DebugEnvironment DebugEnvironment::current(std::function<void()> quit) {
  DebugEnvironment environment;
  environment.defaults = &defaults::UserDefaults::standard();
  environment.pushToken = []() -> std::optional<std::string> {
    auto notification = RemoteNotification::shared();
    return notification ? notification->messaging().token() : std::nullopt;
  };
  environment.modelInitTime = [] { return face::ModelWrapper::modelLoadTime(); };
  environment.quit = std::move(quit);
  // The engine is static: it is seeded on the first draw, and later draws continue the same
  // sequence.
  environment.drawSample = [] {
    static std::mt19937 engine{std::random_device{}()};
    return std::uniform_int_distribution<int>(0, 10)(engine);
  };
  environment.experiments = content::AB::allExperiments();
  // Looks up the stored statuses on each call, so a rebuilt debug section reflects changes made
  // since. Without a shared manager the experiment counts as inactive.
  environment.isExperimentActive =
      [store = environment.defaults](const content::AB::Experiment& experiment) {
        auto manager = content::AB::ExperimentManager::shared();
        return manager && manager->isActive(content::experiments(*store), experiment);
      };
  return environment;
}

// Needs a non-null defaults pointer, while the function sources may be empty: the fallbacks are an
// off switch, no token row, a sample of 0 and a time of 0.
std::vector<Item> DebugGenerator::items() const {
  auto& store = *environment_.defaults;
  std::vector<Item> items;
  auto experiments = environment_.experiments;
  for (const auto& experiment : experiments) {
    bool isOn = environment_.isExperimentActive && environment_.isExperimentActive(experiment);
    defaults::UserDefaults* target = &store;
    // The closure copies its experiment and the whole list, because setExperimentStatus takes both
    // and the row may outlive this generator.
    items.emplace_back(
        SwitchItem{experiment.name, isOn, [experiment, experiments, target](bool on) {
                     content::AB::setExperimentStatus(experiment, on, *target, experiments);
                   }});
  }
  defaults::UserDefaults* target = &store;
  items.emplace_back(
      SwitchItem{"Firebase isDebug", content::isDebugFirebaseMode(store),
                 [target](bool on) { target->set("firebaseBuildMode", on ? "debug" : "prod"); }});
  if (auto token = environment_.pushToken ? environment_.pushToken() : std::nullopt) {
    CopybleItem copyable("Long tap to copy FCM", *token);
    items.emplace_back(ContactUsItem{copyable.text, copyable.copybleText});
  }
  auto quit = environment_.quit;
  items.emplace_back(ActionItem{"Show onboarding",
                                [target, quit] {
                                  // Cleared before quitting, so the change is already in the store
                                  // when the quit path runs.
                                  target->set(content::DefaultsKey::alreradyPastOnboarding, false);
                                  if (quit) quit();
                                },
                                {}});
  // Serves as the first title and again as changeTextCompletion. It reads the store on each call,
  // so asking after a tap gives the new number.
  auto userSampleTitle = [target] {
    return "User rap sample size " + std::to_string(target->integerForKey("rapUserSampleSize"));
  };
  auto draw = environment_.drawSample;
  items.emplace_back(ActionItem{userSampleTitle(),
                                [target, draw] {
                                  // With draws from 0 to 10 the stored size is a multiple of 10 up
                                  // to 100: a draw of 7 stores 70.
                                  int sample = draw ? draw() : 0;
                                  target->set("rapUserSampleSize",
                                              static_cast<std::int64_t>(10 * sample));
                                },
                                userSampleTitle});
  double initTime = environment_.modelInitTime ? environment_.modelInitTime() : 0;
  CopybleItem initRow("Model init time: " + shortestThousandths(initTime), "");
  items.emplace_back(ContactUsItem{initRow.text, initRow.copybleText});
  CopybleItem serverRow(
      "Rap server sample size " + std::to_string(store.integerForKey("rapServerSampleSize")), "");
  items.emplace_back(ContactUsItem{serverRow.text, serverRow.copybleText});
  items.emplace_back(ActionItem{"Crash", [] { std::abort(); }, {}});
  return items;
}

// Works byte by byte, so a UTF-8 "é" (C3 A9) becomes "%C3%A9". The percent sign is not in the
// allowed set, so text that is already encoded gets encoded again: "%20" turns into "%2520".
std::optional<std::string> addingPercentEncodingForHost(const std::string& text) {
  // The host-allowed set: unreserved characters, sub-delimiters, ":", "[" and "]".
  static const std::string allowed =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~!$&'()*+,;=:[]";
  std::string result;
  // The unsigned type matters for bytes from 0x80 up: a negative char would be widened to int and
  // print as more than two hex digits.
  for (unsigned char c : text) {
    if (allowed.find(static_cast<char>(c)) != std::string::npos) {
      result += static_cast<char>(c);
    } else {
      // Room for the percent sign, two hex digits and the terminating null.
      char buffer[4];
      std::snprintf(buffer, sizeof buffer, "%%%02X", c);
      result += buffer;
    }
  }
  return result;
}

std::optional<std::string> makeSupportMailURL(const std::string& supportEmail,
                                              const std::string& localeIdentifier,
                                              const std::string& distinctId) {
  auto subject = addingPercentEncodingForHost("Support Request " + localeIdentifier);
  auto body = addingPercentEncodingForHost("\n--\n" + distinctId);
  if (!subject || !body) return std::nullopt;
  // A space would break the URL, and a "?" or "&" inside the address would begin or split the
  // query early.
  if (supportEmail.empty() || supportEmail.find('@') == std::string::npos ||
      supportEmail.find_first_of(" \t\r\n?&/") != std::string::npos)
    return std::nullopt;
  return "mailto:" + supportEmail + "?subject=" + *subject + "&body=" + *body;
}

// Follows the POSIX precedence of these variables, with an empty one counting as unset.
// "de_DE.UTF-8" gives "de_DE". A "C" or "POSIX" locale stops the search and gives the fallback,
// even if a later variable names a language.
std::string currentLocaleIdentifier() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (!value || !*value) continue;
    std::string locale = value;
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale == "C" || locale == "POSIX") break;
    return locale;
  }
  return "en_US";
}

std::string versionText(const std::string& shortVersion, const std::string& buildNumber,
                        bool isSandboxReceipt) {
  return "Version: " + shortVersion + "(" + buildNumber + ")" + (isSandboxReceipt ? " debug" : "");
}

// atoi gives 0 for text that does not start with a number, so such text, zero and negative counts
// all lead to 7.
int VersionTapCounter::configuredThreshold() {
  auto value = content::configurationValue("versionLabelTapCount");
  int count = value ? std::atoi(value->c_str()) : 0;
  return count > 0 ? count : 7;
}

void VersionTapCounter::tap() {
  ++numberOfTap_;
  if (numberOfTap_ >= threshold_) defaults_.set("alreadyFindSecret", true);
}

// Tries one, two, then three decimals and stops at the first text that reads back as the rounded
// value. 0.4123 rounds to 0.412, "0.4" and "0.41" miss, and "0.412" fits; 2 stops at "2.0".
std::string shortestThousandths(double seconds) {
  double rounded = std::round(seconds * 1000.0) / 1000.0;
  char buffer[64];
  std::string text;
  // Locale-free, so a decimal point whatever the user's locale.
  for (int digits = 1; digits <= 3; ++digits) {
    auto end =
        std::to_chars(buffer, buffer + sizeof buffer, rounded, std::chars_format::fixed, digits)
            .ptr;
    text.assign(buffer, end);
    double back = 0;
    std::from_chars(buffer, end, back);
    // The tolerance is far below the 0.001 step between rounded values, so it absorbs
    // floating-point noise without accepting a neighbouring value.
    if (std::abs(back - rounded) < 1e-9) break;
  }
  return text;
}

}  // namespace shell
