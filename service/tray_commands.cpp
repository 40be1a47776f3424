/*
 * Both tray commands ignore Params and return the 1 or 0 from ejectcd.
 */
#include "service/service_module.h"

void TServiceModule::InjectCDExecute(std::vector<Variant>& Params, Variant& Ret) {
  Ret = ejectcd.CloseForEveryCdRomLetter();
}

void TServiceModule::EjectCDExecute(std::vector<Variant>& Params, Variant& Ret) {
  Ret = ejectcd.OpenForEveryCdRomLetter();
}
