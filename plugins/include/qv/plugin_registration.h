// Registration entries and registration names of the four native plugins, in the order
// in which the host registers them.
#pragma once
#include "qv/engine_api.h"

#ifdef __cplusplus
extern "C" {
#endif

// The two cloud bridges live in quorvi.exe, which exports their entries.
#define QV_DOCUMENT_STORE_PLUGIN_NAME "DocumentStorePlugin"
void QvDocumentStorePluginRegister(QvRegistrar* registrar);
#define QV_CLOUD_CORE_PLUGIN_NAME "CloudCorePlugin"
void QvCloudCorePluginRegister(QvRegistrar* registrar);

// Separate DLLs beside the executable; quorvi.exe imports the entries by name.
#ifdef QV_SCREEN_INFO_BUILD
#define QV_SCREEN_INFO_EXPORT __declspec(dllexport)
#else
#define QV_SCREEN_INFO_EXPORT __declspec(dllimport)
#endif
#define QV_SCREEN_INFO_PLUGIN_NAME "ScreenInfoPlugin"
QV_SCREEN_INFO_EXPORT void QvScreenInfoPluginRegister(QvRegistrar* registrar);

#ifdef QV_WINDOW_MANAGER_BUILD
#define QV_WINDOW_MANAGER_EXPORT __declspec(dllexport)
#else
#define QV_WINDOW_MANAGER_EXPORT __declspec(dllimport)
#endif
#define QV_WINDOW_MANAGER_PLUGIN_NAME "WindowManagerPlugin"
QV_WINDOW_MANAGER_EXPORT void QvWindowManagerPluginRegister(QvRegistrar* registrar);

#ifdef __cplusplus
}
#endif
