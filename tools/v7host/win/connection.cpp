/*
 * Plays the application's side of a component connection, handing out the services a scenario
 * offers and turning the calls made on them into transcript lines. A component enters through
 * QueryInterface, which consults offered_ and returns a counted pointer to the matching base;
 * later calls land in methods that record themselves and mostly give a fixed answer. Offer
 * therefore has to come before the component asks for a service. Lines gather in calls_ until
 * TakeCalls moves them out. The reference count never destroys the object, so its owner must keep
 * it alive while the component holds pointers.
 */
#include "tools/v7host/win/connection.h"

#include <oleauto.h>

#include <cstdio>

#include "tools/v7host/core/driver.h"
#include "tools/v7host/core/value.h"
#include "tools/v7host/win/wintext.h"

namespace v7host {

namespace {

const wchar_t kFrameClass[] = L"V7HostFrame";

// The class is registered on the first call and shared by later frames. The static flag has no
// lock, which relies on the main-thread rule of the class. The result may be null, and the
// destructor allows for that.
HWND MakeFrame(const wchar_t* title) {
  static bool registered = false;
  if (!registered) {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kFrameClass;
    RegisterClassW(&wc);
    registered = true;
  }
  // The host's frames exist but stay hidden: boxes owned by them are still
  // top-level windows of this process, where the watcher looks.
  return CreateWindowExW(0, kFrameClass, title, WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, nullptr, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
}

std::string Quoted(const wchar_t* text) {
  return "\"" + EscapeForTranscript(Utf8(text)) + "\"";
}
// BSTR is a non-const wchar_t*, so BSTR arguments choose this overload and LPCOLESTR ones the
// other. The length comes from the BSTR itself rather than from a terminator, and a null BSTR,
// which COM treats as an empty string, is quoted as empty.
std::string Quoted(BSTR text) {
  return "\"" + EscapeForTranscript(text ? Utf8(text, static_cast<int>(SysStringLen(text))) : std::string()) + "\"";
}

struct KnownIid {
  const IID* iid;
  const char* name;
};
// Supplies names for the transcript and nothing else: an interface listed here is still refused
// unless it is offered.
const KnownIid kKnown[] = {
    {&addin::IID_IErrorLog, "IErrorLog"},           {&addin::IID_IAsyncEvent, "IAsyncEvent"},
    {&addin::IID_IPropertyProfile, "IPropertyProfile"}, {&addin::IID_IExtWndsSupport, "IExtWndsSupport"},
    {&addin::IID_IStatusLine, "IStatusLine"},       {&addin::IID_IDispatch, "IDispatch"},
    {&addin::IID_IUnknown, "IUnknown"},
};

}  // namespace

Connection::Connection() {
  mainFrame_ = MakeFrame(L"1C:Предприятие (v7host)");
  mdiFrame_ = MakeFrame(L"MDI (v7host)");
}

// Windows lets only the thread that created a window destroy it, so the object must be destroyed
// on the thread that constructed it.
Connection::~Connection() {
  if (mainFrame_) DestroyWindow(mainFrame_);
  if (mdiFrame_) DestroyWindow(mdiFrame_);
}

std::vector<std::string> Connection::TakeCalls() {
  std::vector<std::string> out;
  // The swap leaves calls_ empty, so a recorded line is returned once.
  out.swap(calls_);
  return out;
}

HRESULT Connection::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  const char* name = nullptr;
  for (const auto& k : kKnown) {
    if (IsEqualIID(riid, *k.iid)) name = k.name;
  }
  if (IsEqualIID(riid, IID_IPropertyBag)) name = "IPropertyBag";
  void* answer = nullptr;
  if (IsEqualIID(riid, addin::IID_IUnknown) || IsEqualIID(riid, addin::IID_IDispatch)) {
    // IUnknown and IDispatch are answered whatever is offered. Each interface base carries its own
    // IUnknown, and COM identity needs one fixed pointer for it, so the IDispatch base is used for
    // both.
    answer = static_cast<IDispatch*>(this);
  } else if (IsEqualIID(riid, addin::IID_IErrorLog) && Offers("IErrorLog")) {
    // The cast moves the pointer to the base whose vtable the caller will use; storing plain this
    // in a void* would give the wrong one.
    answer = static_cast<addin::IErrorLog*>(this);
  } else if (IsEqualIID(riid, addin::IID_IAsyncEvent) && Offers("IAsyncEvent")) {
    answer = static_cast<addin::IAsyncEvent*>(this);
  } else if ((IsEqualIID(riid, addin::IID_IPropertyProfile) || IsEqualIID(riid, IID_IPropertyBag)) &&
             Offers("IPropertyProfile")) {
    // A property bag request is answered by the profile interface, and so depends on
    // IPropertyProfile being offered.
    answer = static_cast<addin::IPropertyProfile*>(this);
  } else if (IsEqualIID(riid, addin::IID_IExtWndsSupport) && Offers("IExtWndsSupport")) {
    answer = static_cast<addin::IExtWndsSupport*>(this);
  } else if (IsEqualIID(riid, addin::IID_IStatusLine) && Offers("IStatusLine")) {
    answer = static_cast<addin::IStatusLine*>(this);
  }
  // The object asking itself for IUnknown and IDispatch is not worth a line.
  if (!(IsEqualIID(riid, addin::IID_IUnknown))) {
    // Refusals are recorded too, and an interface without a known name appears as its GUID.
    Record("Connection.QueryInterface(" + std::string(name ? name : GuidText(riid).c_str()) + ") -> " +
           (answer ? "S_OK" : "E_NOINTERFACE"));
  }
  if (!answer) return E_NOINTERFACE;
  *ppv = answer;
  // The caller owes a Release for this reference. After one successful query refs_ goes from 1 to
  // 2 and ForeignReferences gives 1.
  AddRef();
  return S_OK;
}

ULONG Connection::AddRef() { return static_cast<ULONG>(++refs_); }

// The object lives as long as the host; the count shows what the component
// still holds.
ULONG Connection::Release() { return static_cast<ULONG>(--refs_); }

HRESULT Connection::GetTypeInfoCount(UINT* pctinfo) {
  if (pctinfo) *pctinfo = 0;
  Record("Connection.GetTypeInfoCount");
  return S_OK;
}
HRESULT Connection::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info) *info = nullptr;
  Record("Connection.GetTypeInfo");
  return E_NOTIMPL;
}
HRESULT Connection::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) {
  Record("Connection.GetIDsOfNames");
  return E_NOTIMPL;
}
HRESULT Connection::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
  Record("Connection.Invoke(" + std::to_string(id) + ")");
  return E_NOTIMPL;
}

// Code, source, text and scode, as the host reads them to show the notice
// and to raise the error in the script.
HRESULT Connection::AddError(LPCOLESTR pszPropName, EXCEPINFO* info) {
  auto text = [](BSTR b) { return b ? Utf8(b, static_cast<int>(SysStringLen(b))) : std::string(); };
  // A null info is recorded as zero codes and empty texts. The strings are read but not freed, so
  // they stay with the caller.
  Record(AddErrorCallText(pszPropName ? Utf8(pszPropName) : std::string(), info ? info->wCode : 0,
                          info ? text(info->bstrSource) : std::string(),
                          info ? text(info->bstrDescription) : std::string(), info ? info->scode : 0));
  return S_OK;
}

HRESULT Connection::SetEventBufferDepth(long depth) {
  // The depth is recorded but not stored: after a call with 5, GetEventBufferDepth still answers
  // 1.
  Record("IAsyncEvent.SetEventBufferDepth(" + std::to_string(depth) + ")");
  return S_OK;
}
HRESULT Connection::GetEventBufferDepth(long* depth) {
  if (depth) *depth = 1;
  Record("IAsyncEvent.GetEventBufferDepth");
  return S_OK;
}
HRESULT Connection::ExternalEvent(BSTR source, BSTR message, BSTR data) {
  // The event goes no further than the transcript; no script handler is called from here.
  Record("IAsyncEvent.ExternalEvent(" + Quoted(source) + ", " + Quoted(message) + ", " + Quoted(data) + ")");
  return S_OK;
}
HRESULT Connection::CleanBuffer() {
  Record("IAsyncEvent.CleanBuffer");
  return S_OK;
}

HRESULT Connection::Read(LPCOLESTR name, VARIANT* var, ::IErrorLog*) {
  Record("IPropertyProfile.Read(" + Quoted(name) + ")");
  // VariantInit marks the variant empty without releasing what it held, so the caller must not
  // pass one that still owns a value.
  if (var) VariantInit(var);
  return E_INVALIDARG;  // nothing stored
}
HRESULT Connection::Write(LPCOLESTR name, VARIANT*) {
  // The value is neither kept nor recorded, so a later Read of the same name still fails.
  Record("IPropertyProfile.Write(" + Quoted(name) + ")");
  return S_OK;
}
HRESULT Connection::RegisterProfileAs(BSTR profileName) {
  Record("IPropertyProfile.RegisterProfileAs(" + Quoted(profileName) + ")");
  return S_OK;
}

HRESULT Connection::GetAppMainFrame(HWND* hwnd) {
  // Recorded before the pointer check, so a call with a null pointer shows in the transcript too.
  // The window remains the property of this object, and the caller must not destroy it.
  Record("IExtWndsSupport.GetAppMainFrame");
  if (!hwnd) return E_POINTER;
  *hwnd = mainFrame_;
  return S_OK;
}
HRESULT Connection::GetAppMDIFrame(HWND* hwnd) {
  Record("IExtWndsSupport.GetAppMDIFrame");
  if (!hwnd) return E_POINTER;
  *hwnd = mdiFrame_;
  return S_OK;
}
HRESULT Connection::CreateAddInWindow(BSTR progId, BSTR windowName, long, long, RECT*, long, HWND* hwnd,
                                      IDispatch** disp) {
  Record("IExtWndsSupport.CreateAddInWindow(" + Quoted(progId) + ", " + Quoted(windowName) + ")");
  // Both outputs are cleared before the refusal, so the caller is not left with stale values to
  // use or release.
  if (hwnd) *hwnd = nullptr;
  if (disp) *disp = nullptr;
  return E_NOTIMPL;
}

HRESULT Connection::SetStatusLine(BSTR text) {
  Record("IStatusLine.SetStatusLine(" + Quoted(text) + ")");
  return S_OK;
}
HRESULT Connection::ResetStatusLine() {
  Record("IStatusLine.ResetStatusLine");
  return S_OK;
}

}  // namespace v7host
