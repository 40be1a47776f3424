// Drive and disc queries. Not built yet: the handlers are bound in the
// table and do nothing (they set no result) until the device work fills them.
#include "service/datamodule.h"

void Tdatamod::InitializeASPIExecute(std::vector<Variant>& Params, Variant& Ret) {}
void Tdatamod::DeInitializeASPIExecute(std::vector<Variant>& Params, Variant& Ret) {}
void Tdatamod::CheckDrivesExecute(std::vector<Variant>& Params, Variant& Ret) {}
void Tdatamod::DrivesCountExecute(std::vector<Variant>& Params, Variant& Ret) {}
void Tdatamod::IsWorkDriveExecute(std::vector<Variant>& Params, Variant& Ret) {}
void Tdatamod::DriveInfoExecute(std::vector<Variant>& Params, Variant& Ret) {}
void Tdatamod::CheckSpeedsExecute(std::vector<Variant>& Params, Variant& Ret) {}
void Tdatamod::SpeedsCountExecute(std::vector<Variant>& Params, Variant& Ret) {}
void Tdatamod::WriteSpeedExecute(std::vector<Variant>& Params, Variant& Ret) {}
void Tdatamod::CheckSessionsExecute(std::vector<Variant>& Params, Variant& Ret) {}
void Tdatamod::DiscTypeGet(Variant& Value) {}
void Tdatamod::WriteSpeedSet(Variant& Value) {}
void Tdatamod::CurrentWriteSpeedGet(Variant& Value) {}
void Tdatamod::DeviceMaxWriteSpeedGet(Variant& Value) {}
void Tdatamod::DeviceMaxReadSpeedGet(Variant& Value) {}
void Tdatamod::DiscTotalSpaceGet(Variant& Value) {}
void Tdatamod::DiscFreeSpaceGet(Variant& Value) {}
void Tdatamod::DiscUsedSpaceGet(Variant& Value) {}
void Tdatamod::DiscStatusGet(Variant& Value) {}
void Tdatamod::CurrentDeviceGet(Variant& Value) {}
void Tdatamod::SessionsCountGet(Variant& Value) {}

void Tdatamod::SelectFirstDevice() {}
void Tdatamod::BuildDriveReport() {}
void Tdatamod::BuildSpeedList(TStringList& list) {}
