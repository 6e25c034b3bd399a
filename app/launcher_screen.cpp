// The launcher's card: built from the fields of LauncherScreenState alone, from scratch
// at every rebuild. Nothing here changes a field or starts an operation; the controls
// hand clicks to the state object's control handlers (screen_controls.cpp).
#include <memory>
#include <string>

#include "launcher_state.h"
#include "launcher_texts.h"
#include "qv/ui/widgets.h"

namespace quorvi {
namespace {

using namespace qv::ui;

// Colours that carry a meaning on the card.
constexpr Color kSurface{0xFFFFF9F2};
constexpr Color kDarkText{0xFF6D6875};
constexpr Color kMutedGrey{0xFFB5B3BE};
constexpr Color kAccent{0xFFFFB4A2};
constexpr Color kHighlightYellow{0xFFFFE1A8};
constexpr Color kWhite{0xFFFFFFFF};

// The space between the card's edge and its content.
constexpr EdgeInsets kCardPadding{18, 14, 18, 16};

struct ButtonContent {
  IconId icon;
  std::string label;
};

// Label and icon are chosen by two tables that test the flags in different orders:
// the label tests "install missing" before "update available", the icon after.
ButtonContent mainButtonContent(const LauncherScreenState& s) {
  ButtonContent c{IconId::PlayArrow, "차루네 실행하기"};
  if (s._launcherTooOld) c.label = "새 런처 받으러 가기";
  else if (s._companionRunning) c.label = "차루네 실행 중";
  else if (s._installMissing) c.label = "차루네 설치하기";
  else if (s._updateAvailable) c.label = "v" + s._newestVersion + " 로 업데이트하기";

  if (s._launcherTooOld) c.icon = IconId::OpenInNew;
  else if (s._companionRunning) c.icon = IconId::CheckCircle;
  else if (s._updateAvailable && s._installMissing) c.icon = IconId::Download;
  else if (s._updateAvailable) c.icon = IconId::SystemUpdate;
  return c;
}

std::string statusLine(const LauncherScreenState& s) {
  if (s._launcherTooOld) return s._statusText;
  if (s._companionRunning && s._updateAvailable) return "업데이트하려면 차루를 먼저 꺼주세요";
  if (s._companionRunning) return "차루가 화면에서 실행 중이에요";
  return s._statusText;
}

std::string versionLabel(const LauncherScreenState& s) {
  if (s._launcherTooOld) return "런처 업데이트 필요";
  if (s._installMissing) return "설치 필요";
  return "현재 버전: v" + s._installedVersion;
}

WidgetRef titleRow(LauncherScreenState* state) {
  auto closeDisc = box(BoxStyle().size(24, 24).fill(kWhite).rounded(12).aligned(Align::Center),
                       icon(IconId::Close, 14, kMutedGrey));
  auto closeButton = keyed("close-button", gestures([state] { state->onCloseButton(); }, nullptr, closeDisc));
  auto content = row({
      image("assets/images/app_logo.png", 18, 18),
      sizedBox(8, 0),
      text(kLauncherTitle, TextStyle(13, FontWeight::Bold, kDarkText)),
      spacer(),
      closeButton,
  });
  // The whole row moves the window, its empty middle and the close disc included.
  return keyed("title-row", gestures(nullptr, [state] { state->onTitleDragStart(); }, content));
}

WidgetRef versionRow(const LauncherScreenState& s) {
  // Versions come from the cloud document and may be long: the label takes what the
  // badge leaves, the badge at most half of the row, and each ends in "…" when cut.
  std::vector<WidgetRef> items{
      expanded(keyed("version-label", text(versionLabel(s), TextStyle(11, FontWeight::Medium, kDarkText),
                                           {TextAlign::Left, 1})))};
  if (s._updateAvailable && !s._launcherTooOld) {
    items.push_back(sizedBox(8, 0));
    items.push_back(flexible(keyed(
        "version-badge",
        box(BoxStyle().fill(kHighlightYellow).rounded(6).pad(EdgeInsets::symmetric(8, 3)),
            text("최신: v" + s._newestVersion, TextStyle(10, FontWeight::Bold, kDarkText), {TextAlign::Left, 1})))));
  }
  return keyed("version-row",
               box(BoxStyle().size(std::nullopt, 32).fill(kWhite).rounded(10).pad(EdgeInsets::symmetric(12, 0)),
                   row(std::move(items))));
}

WidgetRef statusArea(LauncherScreenState* state, bool highlight) {
  const LauncherScreenState& s = *state;
  if (s._updateInProgress) {
    return keyed("progress-bar",
                 progressBar({s._updateProgress, 6, 4, kAccent, kAccent.withOpacity(0.20)}));
  }
  const TextStyle lineStyle = highlight ? TextStyle(11, FontWeight::SemiBold, kDarkText)
                                        : TextStyle(11, FontWeight::Regular, kMutedGrey);
  std::vector<WidgetRef> lines{
      keyed("status-line", text(statusLine(s), lineStyle, {TextAlign::Center, 2})),
  };
  if (s.showReinstallLink()) {
    lines.push_back(sizedBox(0, 4));
    lines.push_back(keyed(
        "reinstall-line",
        richText({Span{"차루가 동작하지 않나요? ", TextStyle(10, FontWeight::Regular, kMutedGrey), nullptr,
                       std::nullopt},
                  Span{"재설치하기", TextStyle(10, FontWeight::SemiBold, kDarkText).underlined(kDarkText),
                       [state] { state->onReinstallLink(); }, Cursor::Hand}},
                 {TextAlign::Center, 1})));
  }
  return column(std::move(lines), FlexStyle(MainAlign::Start, CrossAlign::Center, MainSize::Min));
}

WidgetRef mainButton(LauncherScreenState* state, bool highlight) {
  const LauncherScreenState& s = *state;
  const bool enabled = s.buttonAction() != LauncherScreenState::Action::None;
  const Color background = !enabled ? (s._companionRunning ? kAccent.withOpacity(0.45)
                                                           : kMutedGrey.withOpacity(0.35))
                           : highlight ? kHighlightYellow
                                       : kAccent;
  const Color content = highlight ? kDarkText : kWhite;
  WidgetRef inner;
  if (s._checkingVersion) {
    inner = spinner({18, 2, kWhite});
  } else {
    const ButtonContent c = mainButtonContent(s);
    inner = row({icon(c.icon, 18, content), sizedBox(6, 0),
                 flexible(keyed("button-label", text(c.label, TextStyle(13, FontWeight::Bold, content),
                                                     {TextAlign::Left, 1})))},
                FlexStyle(MainAlign::Center, CrossAlign::Center, MainSize::Min));
  }
  std::function<void()> onPressed;
  if (enabled) onPressed = [state] { state->onMainButton(); };
  return keyed("main-button",
               sizedBox(kInfinity, 42,
                        button(ButtonStyle(background, background, 12), std::move(onPressed), inner)));
}

}  // namespace

bool LauncherScreenState::highlight() const {
  return _launcherTooOld || (_updateAvailable && !_companionRunning);
}

LauncherScreenState::Action LauncherScreenState::buttonAction() const {
  if (_checkingVersion || _updateInProgress) return Action::None;
  if (_launcherTooOld) return Action::OpenLauncherDownload;  // even while the companion runs
  if (_companionRunning) return Action::None;
  if (_updateAvailable) return Action::StartUpdate;
  return Action::LaunchPetApp;
}

bool LauncherScreenState::showReinstallLink() const {
  return !_checkingVersion && !_updateInProgress && !_companionRunning && !_updateAvailable &&
         !_launcherTooOld && !_packageUrl.empty();
}

qv::ui::WidgetRef LauncherScreenState::build() const {
  // The controls call back into the state object, which outlives every tree built from
  // it (the framework keeps it until the host is gone).
  auto* self = const_cast<LauncherScreenState*>(this);
  const bool lit = highlight();
  auto card = box(BoxStyle()
                      .size(kCardWidth, kCardHeight)
                      .fill(kSurface)
                      .rounded(20)
                      .border(1.2, kAccent.withOpacity(0.35))
                      .pad(kCardPadding),
                  column({titleRow(self), spacer(), versionRow(*this), sizedBox(0, 8),
                          statusArea(self, lit), spacer(), mainButton(self, lit)},
                         FlexStyle(MainAlign::Start, CrossAlign::Stretch)));
  return center(keyed("card", card));
}

}  // namespace quorvi
