// Progress readers, the two timers and the burner's completion events. Not
// built yet: the handlers are bound and do nothing (they set no result)
// until the recording work fills them.
#include "service/datamodule.h"

void Tdatamod::PositionExecute(std::vector<Variant>& Params, Variant& Ret) {}
void Tdatamod::IsEraseNowGet(Variant& Value) {}
void Tdatamod::IsBurnNowGet(Variant& Value) {}
void Tdatamod::IsFinalizingTrackNowGet(Variant& Value) {}
void Tdatamod::FileInProcessGet(Variant& Value) {}
void Tdatamod::IsCreateISONowGet(Variant& Value) {}
void Tdatamod::IsSaveISONowGet(Variant& Value) {}
void Tdatamod::timer1Timer() {}
void Tdatamod::Timer2Timer() {}
void Tdatamod::mcdbFinalizingTrack(void* Sender) {}
void Tdatamod::mcdbWriteDone(void* Sender, const std::string& Error) {}
void Tdatamod::mcdbEraseDone(void* Sender, bool WithError) {}
