#pragma once
// The rows of the settings screen and of its debug section, as plain values: the screen turns
// each Item into its cell and acts on selection. Every generated Item has a fresh identifier, so
// a rebuild replaces every row.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "content/ABExperiment.h"
#include "platform/defaults/UserDefaults.h"
#include "shell/models/AmplitudeEvent.h"

namespace shell {

// A text shown in white with some ranges coloured by palette name. Compared as an object.
struct AttributedText {
  struct Span {
    std::size_t start = 0;
    std::size_t length = 0;
    std::string colorName;
  };
  std::string text;
  std::vector<Span> spans;
};
using AttributedTextRef = std::shared_ptr<const AttributedText>;

struct LinkToWebItem {
  std::string title;
  std::string url;
  std::optional<AmplitudeEvent> event;
};

struct SwitchItem {
  std::string title;
  bool isSwitchOn = false;
  std::function<void(bool)> completion;
};

class SettingsItemGenerator;

struct SettingsItem {
  std::string title;
  std::shared_ptr<const SettingsItemGenerator> generator;
};

struct ContactUsItem {
  AttributedTextRef text;
  std::string copyText;  // what a long press copies instead of the shown text
};

struct ActionItem {
  std::string title;
  std::function<void()> completion;
  std::function<std::string()> changeTextCompletion;  // the row's new title, when set
};

// The cases in their fixed order: the case index enters the hash.
using ItemType = std::variant<LinkToWebItem, SwitchItem, ContactUsItem, SettingsItem, ActionItem>;
bool sameItemType(const ItemType& a, const ItemType& b);
std::size_t itemTypeHash(const ItemType& type);

struct Item {
  explicit Item(ItemType type);
  ItemType type;
  std::string identifier;  // a new UUID per item
  bool operator==(const Item& other) const {
    return identifier == other.identifier && sameItemType(type, other.type);
  }
};
std::size_t itemHash(const Item& item);

class SettingsItemGenerator {
 public:
  virtual ~SettingsItemGenerator() = default;
  virtual std::vector<Item> items() const = 0;
};

// What the standard rows need to know, fixed when the generator is made.
struct SettingsEnvironment {
  std::string termsOfUseURL;
  std::string privacyPolicyURL;
  std::string howToAddSongURL;
  std::string supportEmail;
  bool isHighPerformanceDevice = false;
  bool isSandboxReceipt = false;
  std::function<std::string(const std::string&)> localized;
  // The app's configuration and device.
  static SettingsEnvironment current(std::function<std::string(const std::string&)> localized);
};

// The debug section's sources.
struct DebugEnvironment {
  defaults::UserDefaults* defaults = nullptr;
  std::function<std::optional<std::string>()> pushToken;
  std::function<double()> modelInitTime;
  std::function<void()> quit;       // the normal quit path
  std::function<int()> drawSample;  // uniform in 0...10 inclusive
  std::vector<content::AB::Experiment> experiments;
  // Whether the experiment is active under the statuses stored now.
  std::function<bool(const content::AB::Experiment&)> isExperimentActive;
  static DebugEnvironment current(std::function<void()> quit);
};

class DebugGenerator final : public SettingsItemGenerator {
 public:
  explicit DebugGenerator(DebugEnvironment environment) : environment_(std::move(environment)) {}
  std::vector<Item> items() const override;

 private:
  DebugEnvironment environment_;
};

class ItemsGenerator final : public SettingsItemGenerator {
 public:
  ItemsGenerator(SettingsEnvironment environment, defaults::UserDefaults& defaults,
                 std::shared_ptr<const SettingsItemGenerator> debug);
  std::vector<Item> items() const override;
  const std::vector<LinkToWebItem>& linkItems() const { return linkItems_; }

 private:
  SettingsEnvironment environment_;
  defaults::UserDefaults& defaults_;
  std::shared_ptr<const SettingsItemGenerator> debug_;
  std::vector<LinkToWebItem> linkItems_;
};

// A copyable row: the shown text in white and what a long press copies.
struct CopybleItem {
  CopybleItem(const std::string& text, std::string copybleText);
  AttributedTextRef text;
  std::string copybleText;
  bool operator==(const CopybleItem& other) const {
    return text == other.text && copybleText == other.copybleText;
  }
};

// "mailto:" + address + "?subject=Support%20Request%20<locale>&body=%0A--%0A<id>"; nothing when
// a part cannot be encoded or the address does not make a URL.
std::optional<std::string> makeSupportMailURL(const std::string& supportEmail,
                                              const std::string& localeIdentifier,
                                              const std::string& distinctId);
// The current locale's identifier ("en_US"), from the environment.
std::string currentLocaleIdentifier();
// Percent-encoding with the URL-host-allowed set.
std::optional<std::string> addingPercentEncodingForHost(const std::string& text);

// "Version: 2.4(118)", with " debug" in test builds.
std::string versionText(const std::string& shortVersion, const std::string& buildNumber,
                        bool isSandboxReceipt);

// The version-label taps: from the `threshold`-th tap on, each stores "alreadyFindSecret".
class VersionTapCounter {
 public:
  VersionTapCounter(int threshold, defaults::UserDefaults& defaults)
      : threshold_(threshold), defaults_(defaults) {}
  static int configuredThreshold();  // "versionLabelTapCount", 7 by default
  void tap();
  int numberOfTap() const { return numberOfTap_; }

 private:
  int threshold_;
  defaults::UserDefaults& defaults_;
  int numberOfTap_ = 0;
};

// "0.412", "1.5", "2.0": rounded to the thousandth, the shortest form with a decimal.
std::string shortestThousandths(double seconds);

}  // namespace shell
