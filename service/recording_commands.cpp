// Recording and erase commands. Not built yet: the handlers are bound in the
// table and do nothing (they set no result) until the recording work fills them.
#include "service/datamodule.h"

void Tdatamod::EraseDiscExecute(std::vector<Variant>& Params, Variant& Ret) {}
void Tdatamod::BurnDiscExecute(std::vector<Variant>& Params, Variant& Ret) {}
void Tdatamod::AbortOperationExecute(std::vector<Variant>& Params, Variant& Ret) {}
void Tdatamod::CreateISOExecute(std::vector<Variant>& Params, Variant& Ret) {}
void Tdatamod::BurnISOExecute(std::vector<Variant>& Params, Variant& Ret) {}
void Tdatamod::FinalizeDiscExecute(std::vector<Variant>& Params, Variant& Ret) {}
void Tdatamod::TestWriteExecute(std::vector<Variant>& Params, Variant& Ret) {}
void Tdatamod::DirsCountGet(Variant& Value) {}
void Tdatamod::FilesCountGet(Variant& Value) {}

uint16_t Tdatamod::SpeedFromText(const std::string& text, uint16_t discType) { return 0; }
bool Tdatamod::CheckListText(const std::string& text) { return false; }
void Tdatamod::PrepareBurnList() {}
void Tdatamod::PrepareImageList(ImageJob job) {}
void Tdatamod::FillCompilation(CompilationFor purpose) {}
uint64_t Tdatamod::WriteListSize() { return 0; }
void Tdatamod::RunBurn() {}
