// The launcher's user-facing texts and the constants that more than one part of the
// launcher must agree on. Each is written here once.
#pragma once
#include <string>

namespace quorvi {

// The card window: its size in logical pixels and its title.
inline constexpr double kCardWidth = 300;
inline constexpr double kCardHeight = 195;
inline constexpr const char* kLauncherTitle = "누비온 런처";

// The preference that holds the installed companion version, and the version assumed
// when none is stored.
inline constexpr const char* kInstalledVersionKey = "installed_app_version";
inline constexpr const char* kDefaultVersion = "1.0.0";

// The status line.
namespace status {
inline constexpr const char* kConnecting = "서버 연결 확인 중...";
// The version check.
inline constexpr const char* kNoDocument = "버전 정보를 불러오지 못했습니다.";
inline constexpr const char* kLauncherTooOld = "새 런처가 나왔어요. 새로 받아주세요";
inline constexpr const char* kNoPackageForThisSystem = "이 OS용 설치 파일이 아직 준비되지 않았어요";
inline constexpr const char* kInstallNeeded = "차루네를 설치해야 해요!";
inline std::string updateOffered(const std::string& version) { return "새로운 v" + version + " 버전이 있어요!"; }
inline constexpr const char* kUpToDate = "최신 버전을 사용 중입니다!";
inline constexpr const char* kOffline = "오프라인 모드 (네트워크 확인 필요)";
// The update flow.
inline constexpr const char* kInstalled = "설치가 완료되었어요!";
inline constexpr const char* kUpdated = "업데이트가 완료되었어요!";
inline constexpr const char* kConnectionUnstable = "인터넷 연결이 불안정해요. 다시 시도해주세요";
inline constexpr const char* kUpdateFailed = "업데이트에 실패했어요. 다시 시도해주세요";
inline std::string downloadRefused(int httpStatus) {
  return "서버에서 파일을 받지 못했어요 (" + std::to_string(httpStatus) + ")";
}
inline constexpr const char* kDownloadCutShort = "다운로드가 중간에 끊겼어요. 다시 시도해주세요";
inline constexpr const char* kDownloadEmpty = "받은 파일이 비어 있어요";
// The package installer.
inline constexpr const char* kUnreadableArchive = "압축을 풀지 못했어요. 파일이 손상됐을 수 있어요";
inline constexpr const char* kInvalidPackage = "설치 파일이 올바르지 않아요";
inline constexpr const char* kOldFilesStuck = "기존 파일을 지우지 못했어요. 차루를 끄고 다시 시도해주세요";
// The launch and the launcher page.
inline constexpr const char* kAlreadyRunning = "차루네가 이미 켜져 있어요! ✨";
inline constexpr const char* kLaunchFailed = "실행에 실패했어요 (다시 시도해주세요)";
inline constexpr const char* kExecutableMissing = "plimsy.exe 을(를) 찾을 수 없어요";
inline constexpr const char* kExitedAtOnce = "차루네가 켜지자마자 꺼졌어요 😢";
inline constexpr const char* kNoLauncherPage = "새 런처 주소를 찾을 수 없어요";
}  // namespace status

}  // namespace quorvi
