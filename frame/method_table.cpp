#include "frame/method_table.h"

#include <exception>

#include "platform/dialogs.h"
#include "platform/text.h"

const char* const kMethodErrorCaption = "arkburn";

bool TVectorParams::Get(int32_t index, Variant& value) {
  if (index < 0 || static_cast<size_t>(index) >= values_.size()) return false;
  value = values_[static_cast<size_t>(index)];
  return true;
}

bool TVectorParams::Put(int32_t index, const Variant& value) {
  if (index < 0 || static_cast<size_t>(index) >= values_.size()) return false;
  values_[static_cast<size_t>(index)] = value;
  return true;
}

T1CCollectionItem::T1CCollectionItem() { EngName = DisplayName(); }

std::string T1CCollectionItem::DisplayName() const { return RusName + " / " + EngName; }

void T1CProc::Execute(THostParams& hostParams, Variant& ret) {
  const int32_t count = ParamsCount > 0 ? ParamsCount : 0;
  std::vector<Variant> params(static_cast<size_t>(count) + 1);
  for (int32_t i = 0; i < count; ++i) {
    Variant v;
    if (hostParams.Get(i, v)) params[static_cast<size_t>(i)] = std::move(v);
  }
  if (!OnExecute) return;
  try {
    OnExecute(params, ret);
  } catch (...) {
    const std::string text = ErrorText();
    try {
      if (Owner && Owner->OnMethodError) Owner->OnMethodError(text);
    } catch (...) {
      // The notice is the owner's; the host still hears of the error.
    }
    if (Owner && Owner->Unattended) {
      if (Owner->HostErrorLog)
        Owner->HostErrorLog(THostError{EngName, kHostErrorFailCode, kMethodErrorCaption, text, kHostErrorScode});
    } else {
      platform::ShowMessageBox(text, kMethodErrorCaption, platform::kBoxOk);
    }
    return;
  }
  for (int32_t i = 0; i < count; ++i) hostParams.Put(i, params[static_cast<size_t>(i)]);
}

std::string T1CProc::ErrorText() const { return "Ошибка выполнения метода " + EngName + " / " + RusName; }

namespace {
// The bare throw rethrows the exception being handled, so call this only from inside a catch
// block; elsewhere it would end the program through std::terminate.
std::string TextOfCurrentError() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}
}  // namespace

bool T1CProp::GetValue(Variant& result, std::string* error) {
  result = Variant::Null();
  if (OnGet) {
    // OnGet works on a copy that replaces Value only after success, so a handler that throws after
    // changing its argument cannot spoil the stored value.
    Variant current = Value;
    try {
      OnGet(current);
    } catch (...) {
      if (error) *error = TextOfCurrentError();
      result.Clear();
      return false;
    }
    Value = std::move(current);
  }
  result = Value;
  return true;
}

bool T1CProp::SetValue(const Variant& newValue, std::string* error) {
  Variant previous = Value;
  Value = newValue;
  if (OnSet) {
    try {
      // The handler gets Value itself, so whatever it changes there is what stays stored.
      OnSet(Value);
    } catch (...) {
      if (error) *error = TextOfCurrentError();
      Value = std::move(previous);
      return false;
    }
  }
  return true;
}

T1CProc& TMethodTable::AddMethod(const std::string& engName, const std::string& rusName,
                            int32_t paramsCount, bool isFunction, TProcEvent onExecute) {
  auto item = std::make_unique<T1CProc>();
  item->EngName = engName;
  item->RusName = rusName;
  item->ParamsCount = paramsCount;
  item->IsFunction = isFunction;
  item->OnExecute = std::move(onExecute);
  item->Owner = this;
  Methods.push_back(std::move(item));
  return *Methods.back();
}

T1CProp& TMethodTable::AddProp(const std::string& engName, const std::string& rusName, bool isReadOnly,
                          TGetPropEvent onGet, TSetPropEvent onSet) {
  auto item = std::make_unique<T1CProp>();
  item->EngName = engName;
  item->RusName = rusName;
  item->IsReadOnly = isReadOnly;
  item->OnGet = std::move(onGet);
  item->OnSet = std::move(onSet);
  Props.push_back(std::move(item));
  return *Props.back();
}

int32_t TMethodTable::FindName(int32_t kind, const std::u16string& name) const {
  return FindName(kind, platform::Utf8FromWide(name));
}

// Both names of an item are tried before the next item, so with duplicate names the lowest number
// wins.
int32_t TMethodTable::FindName(int32_t kind, const std::string& utf8Name) const {
  if (kind != 0 && kind != 1) return -1;
  auto search = [&utf8Name](const auto& items) -> int32_t {
    for (size_t i = 0; i < items.size(); ++i) {
      if (platform::SameTextNoCase(utf8Name, items[i]->EngName) ||
          platform::SameTextNoCase(utf8Name, items[i]->RusName))
        return static_cast<int32_t>(i);
    }
    return -1;
  };
  return kind == 0 ? search(Methods) : search(Props);
}

T1CProc* TMethodTable::Method(int32_t number) const {
  if (number < 0 || number >= MethodCount()) return nullptr;
  return Methods[static_cast<size_t>(number)].get();
}

T1CProp* TMethodTable::Prop(int32_t number) const {
  if (number < 0 || number >= PropCount()) return nullptr;
  return Props[static_cast<size_t>(number)].get();
}

TGuid16 TMethodTable::GetPropPage() const {
  TGuid16 guid{};
  if (OnGetPropPage) OnGetPropPage(guid);
  return guid;
}

void TMethodTable::DoInit() const {
  if (OnInit) OnInit();
}
