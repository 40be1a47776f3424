#include "service/datamodule.h"

void Tdatamod::InjectCDExecute(std::vector<Variant>& Params, Variant& Ret) {
  Ret = ejectcd.CloseForEveryCdRomLetter();
}

void Tdatamod::EjectCDExecute(std::vector<Variant>& Params, Variant& Ret) {
  Ret = ejectcd.OpenForEveryCdRomLetter();
}
