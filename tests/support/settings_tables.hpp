#pragma once

namespace testsupport {

// The two settings tables of a new project database with the rows an import starts them with.
inline constexpr const char* kSettingsTablesSql =
    "CREATE TABLE `settings_Project` (`Key` VarChar(255) COLLATE UTF8CI, `Value` TEXT COLLATE UTF8CI);"
    "CREATE TABLE `settings_ProjectSettingsTable` (`Key` VarChar(255) COLLATE UTF8CI, `Value` TEXT COLLATE UTF8CI);"
    "INSERT INTO `settings_Project` VALUES ('DataState', ''), ('DataSource', '');";

}  // namespace testsupport
