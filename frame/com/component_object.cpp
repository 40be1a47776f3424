/*
 * Serves the component to the 1C host over COM: library exports hand out a static class factory,
 * which creates TAddInObject instances. The objects hold no script state of their own; property
 * and method calls look up an item by number in the service module's single table, convert the
 * VARIANTs and run it. Init fills the table's slots with the host's services, and Done releases
 * them and destroys the module, which the next call that needs the table makes anew. Because the
 * table is shared, one object's Init or Done affects the others. Object and lock counts decide
 * when the library may be unloaded.
 */
#include "frame/com/component_object.h"

#include <oleauto.h>

#include <exception>
#include <string>

#include "frame/method_table.h"
#include "frame/com/variant_com.h"
#include "frame/registration.h"
#include "platform/text.h"
#include "platform/dispatcher.h"
#include "platform/module.h"
#include "service/module_instance.h"

namespace {

// Counts live TAddInObject instances, while g_locks counts LockServer calls; DllCanUnloadNow wants
// both at zero. They are atomic because COM may call in from several threads.
std::atomic<long> g_objects{0};
std::atomic<long> g_locks{0};

// The table of the service module, from the component's composition root
// (service/module_instance.h); the module is made here when none exists
// (first use after loading, or the first use after a Done). The thread that
// makes it is the main thread its timers and synchronised calls run on.
TMethodTable& Table() {
  // Must come before ServiceTable(), which creates the module; once it exists, the thread binding
  // is left alone.
  if (!ServiceModuleExists()) platform::BindMainThread();
  return ServiceTable();
}

// Exceptions never cross the COM boundary.
template <typename Body>
HRESULT Guarded(Body body) {
  // Out of memory has its own COM code, so it is caught ahead of the general handler. The body's
  // own HRESULT, S_FALSE included, passes through unchanged.
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// Describes a failure for the host's error object (ISupportErrorInfo).
void SetFailureInfo(const std::string& text) {
  ICreateErrorInfo* create = nullptr;
  // Without an error object the description is lost, but the caller still returns its failure
  // code.
  if (FAILED(CreateErrorInfo(&create))) return;
  const std::u16string wide = platform::WideFromUtf8(text);
  // Copies unit by unit, which keeps surrogate pairs intact because wchar_t is 16 bits wide on
  // Windows, like char16_t.
  std::wstring description(wide.begin(), wide.end());
  create->SetGUID(addin::IID_ILanguageExtender);
  create->SetSource(const_cast<LPOLESTR>(L"arkburn"));
  create->SetDescription(const_cast<LPOLESTR>(description.c_str()));
  IErrorInfo* info = nullptr;
  if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
    // Makes the object the calling thread's current error, from where the host fetches it.
    // SetErrorInfo takes its own reference, so both local ones are released here.
    SetErrorInfo(0, info);
    info->Release();
  }
  create->Release();
}

// A slot owns one reference to the interface it holds. Setting it to null makes a repeated release
// harmless.
void ReleaseSlot(void*& slot) {
  if (slot) static_cast<IUnknown*>(slot)->Release();
  slot = nullptr;
}

// Replaces a host-service slot with what the connection answers for iid.
bool AskForService(void*& slot, IDispatch* connection, REFIID iid) {
  // Dropping the old service first keeps a second Init from leaking it, and leaves the slot null
  // if the connection refuses.
  ReleaseSlot(slot);
  void* service = nullptr;
  if (connection && SUCCEEDED(connection->QueryInterface(iid, &service)) && service) {
    // QueryInterface has already added a reference; the slot takes it over, so there is no AddRef
    // here.
    slot = service;
    return true;
  }
  return false;
}

// Tells the host's error log of a method's error (see THostError): the
// host raises it in the script once the method returns.
void TellErrorLog(void* errorLog, const THostError& error) {
  if (!errorLog) return;
  EXCEPINFO info = {};
  info.wCode = error.code;
  info.bstrSource = BstrFromUtf8(error.source);
  info.bstrDescription = BstrFromUtf8(error.description);
  info.scode = error.scode;
  BSTR name = BstrFromUtf8(error.name);
  // The strings are only lent for the call and stay ours to free. The result of AddError is
  // ignored, as there is nowhere else to report to.
  static_cast<addin::IErrorLog*>(errorLog)->AddError(name, &info);
  SysFreeString(name);
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrDescription);
}

void ReleaseHostServices(TMethodTable& t) {
  // The callback goes first because it reads t.ErrorLog, which the next line releases. The window
  // handles at the end are merely forgotten, since the host owns those windows.
  t.HostErrorLog = nullptr;
  ReleaseSlot(t.ErrorLog);
  ReleaseSlot(t.AsyncEvent);
  ReleaseSlot(t.PropertyProfile);
  ReleaseSlot(t.StatusLine);
  ReleaseSlot(t.ExtWndsSupport);
  ReleaseSlot(t.Connection);
  t.MainFrameWnd = nullptr;
  t.MDIFrameWnd = nullptr;
}

void PutBool(BOOL* out, bool value) { *out = value ? 1 : 0; }

}  // namespace

long LiveObjectCount() { return g_objects.load(); }
long ServerLockCount() { return g_locks.load(); }

// ---- IUnknown with aggregation ----

TAddInObject::TAddInObject(IUnknown* outer) : inner_(this), controlling_(outer ? outer : &inner_) {
  // With no outer object, controlling_ is the object's own inner_. An outer one is stored without
  // AddRef, as COM aggregation requires: the outer object holds the inner one, and a counted
  // reference back would keep both alive for good.
  ++g_objects;
}

TAddInObject::~TAddInObject() { --g_objects; }

// Returns the pointer without counting a reference; Inner::QueryInterface adds it. The casts
// matter, because each base interface has its own vtable and may sit at a different address.
// IUnknown gives inner_, the only one whose calls do not go to the controlling object.
void* TAddInObject::InterfaceFor(REFIID riid) {
  if (IsEqualIID(riid, addin::IID_IUnknown)) return &inner_;
  if (IsEqualIID(riid, addin::IID_ILanguageExtender)) return static_cast<addin::ILanguageExtender*>(this);
  if (IsEqualIID(riid, addin::IID_ISpecifyPropertyPages)) return static_cast<ISpecifyPropertyPages*>(this);
  if (IsEqualIID(riid, addin::IID_IDispatch)) return static_cast<IDispatch*>(this);
  if (IsEqualIID(riid, addin::IID_IInitDone)) return static_cast<addin::IInitDone*>(this);
  if (IsEqualIID(riid, addin::IID_ISupportErrorInfo)) return static_cast<ISupportErrorInfo*>(this);
  return nullptr;
}

HRESULT TAddInObject::Inner::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = owner_->InterfaceFor(riid);
  if (!*ppv) return E_NOINTERFACE;
  // Counted through the returned pointer, so the right counter moves: for IUnknown that is this
  // object's refs_, for the other interfaces the controlling object's count, which under
  // aggregation belongs to the outer object.
  static_cast<IUnknown*>(*ppv)->AddRef();
  return S_OK;
}

ULONG TAddInObject::Inner::AddRef() { return ++owner_->refs_; }

ULONG TAddInObject::Inner::Release() {
  const ULONG left = --owner_->refs_;
  // This Inner is a member of the owner, so it dies with it. The count is returned from a local
  // because no member may be read after the delete.
  if (left == 0) delete owner_;
  return left;
}

// The interface methods hand reference counting and queries to controlling_, so an aggregated
// object looks like part of its outer one.
HRESULT TAddInObject::QueryInterface(REFIID riid, void** ppv) { return controlling_->QueryInterface(riid, ppv); }
ULONG TAddInObject::AddRef() { return controlling_->AddRef(); }
ULONG TAddInObject::Release() { return controlling_->Release(); }

HRESULT TAddInObject::InterfaceSupportsErrorInfo(REFIID riid) {
  return InterfaceFor(riid) ? S_OK : S_FALSE;
}

// ---- ILanguageExtender ----

HRESULT TAddInObject::RegisterExtensionAs(BSTR* bstrExtensionName) {
  if (!bstrExtensionName) return E_POINTER;
  return Guarded([&] {
    *bstrExtensionName = BstrFromUtf8(kExtensionName);
    return S_OK;
  });
}

HRESULT TAddInObject::GetNProps(long* plProps) {
  if (!plProps) return E_POINTER;
  return Guarded([&] {
    *plProps = Table().PropCount();
    return S_OK;
  });
}

HRESULT TAddInObject::FindProp(BSTR bstrPropName, long* plPropNum) {
  if (!plPropNum) return E_POINTER;
  *plPropNum = -1;
  // The number is already -1, so an exception inside also reads as not found. FindName takes 1 for
  // properties and 0 for methods. S_FALSE still passes SUCCEEDED(), so a caller has to look at the
  // number or compare with S_OK.
  return Guarded([&] {
    *plPropNum = Table().FindName(1, Utf8FromBstr(bstrPropName));
    return *plPropNum == -1 ? S_FALSE : S_OK;
  });
}

HRESULT TAddInObject::GetPropName(long lPropNum, long lPropAlias, BSTR* pbstrPropName) {
  if (!pbstrPropName) return E_POINTER;
  *pbstrPropName = nullptr;
  return Guarded([&] {
    const T1CProp* item = Table().Prop(lPropNum);
    if (!item) return S_FALSE;
    // Alias 0 is the English name and 1 the Russian. Another alias leaves the string null and
    // still gives S_OK.
    if (lPropAlias == 0) *pbstrPropName = BstrFromUtf8(item->EngName);
    else if (lPropAlias == 1) *pbstrPropName = BstrFromUtf8(item->RusName);
    return S_OK;
  });
}

HRESULT TAddInObject::GetPropVal(long lPropNum, VARIANT* pvarPropVal) {
  if (!pvarPropVal) return E_POINTER;
  // Frees what the host left in the VARIANT, which must therefore be initialised. If the read
  // fails, the host finds it empty.
  VariantClear(pvarPropVal);
  return Guarded([&] {
    T1CProp* item = Table().Prop(lPropNum);
    if (!item) return S_FALSE;
    Variant value;
    std::string error;
    if (!item->GetValue(value, &error)) {
      SetFailureInfo(error);
      return E_FAIL;
    }
    VariantToCom(value, pvarPropVal);
    return S_OK;
  });
}

HRESULT TAddInObject::SetPropVal(long lPropNum, VARIANT* varPropVal) {
  return Guarded([&] {
    T1CProp* item = Table().Prop(lPropNum);
    if (!item) return S_FALSE;
    // Stays at its default when the host passes a null pointer, and that default is what SetValue
    // then receives.
    Variant value;
    // A value that is none of the script's types (an array, an object)
    // is refused: stored as empty it would set the property to 0 unseen.
    if (varPropVal && !VariantFromCom(*varPropVal, value)) return E_INVALIDARG;
    std::string error;
    if (!item->SetValue(value, &error)) {
      SetFailureInfo(error);
      return E_FAIL;
    }
    return S_OK;
  });
}

HRESULT TAddInObject::IsPropReadable(long lPropNum, BOOL* pboolPropRead) {
  if (!pboolPropRead) return E_POINTER;
  return Guarded([&] {
    if (!Table().Prop(lPropNum)) return S_FALSE;
    // Every property that exists is readable; only an unknown number gives S_FALSE, with the flag
    // untouched.
    PutBool(pboolPropRead, true);
    return S_OK;
  });
}

HRESULT TAddInObject::IsPropWritable(long lPropNum, BOOL* pboolPropWrite) {
  if (!pboolPropWrite) return E_POINTER;
  return Guarded([&] {
    const T1CProp* item = Table().Prop(lPropNum);
    if (!item) return S_FALSE;
    PutBool(pboolPropWrite, !item->IsReadOnly);
    return S_OK;
  });
}

HRESULT TAddInObject::GetNMethods(long* plMethods) {
  if (!plMethods) return E_POINTER;
  return Guarded([&] {
    *plMethods = Table().MethodCount();
    return S_OK;
  });
}

HRESULT TAddInObject::FindMethod(BSTR bstrMethodName, long* plMethodNum) {
  if (!plMethodNum) return E_POINTER;
  *plMethodNum = -1;
  return Guarded([&] {
    *plMethodNum = Table().FindName(0, Utf8FromBstr(bstrMethodName));
    return *plMethodNum == -1 ? S_FALSE : S_OK;
  });
}

HRESULT TAddInObject::GetMethodName(long lMethodNum, long lMethodAlias, BSTR* pbstrMethodName) {
  if (!pbstrMethodName) return E_POINTER;
  *pbstrMethodName = nullptr;
  return Guarded([&] {
    const T1CProc* item = Table().Method(lMethodNum);
    if (!item) return S_FALSE;
    if (lMethodAlias == 0) *pbstrMethodName = BstrFromUtf8(item->EngName);
    else if (lMethodAlias == 1) *pbstrMethodName = BstrFromUtf8(item->RusName);
    return S_OK;
  });
}

HRESULT TAddInObject::GetNParams(long lMethodNum, long* plParams) {
  if (!plParams) return E_POINTER;
  *plParams = 0;
  return Guarded([&] {
    const T1CProc* item = Table().Method(lMethodNum);
    if (!item) return S_FALSE;
    *plParams = item->ParamsCount;
    return S_OK;
  });
}

HRESULT TAddInObject::GetParamDefValue(long lMethodNum, long lParamNum, VARIANT* pvarParamDefValue) {
  if (pvarParamDefValue) VariantClear(pvarParamDefValue);
  return S_FALSE;  // no parameter has a default value
}

HRESULT TAddInObject::HasRetVal(long lMethodNum, BOOL* pboolRetValue) {
  if (!pboolRetValue) return E_POINTER;
  return Guarded([&] {
    const T1CProc* item = Table().Method(lMethodNum);
    if (!item) return S_FALSE;
    PutBool(pboolRetValue, item->IsFunction);
    return S_OK;
  });
}

HRESULT TAddInObject::CallAsProc(long lMethodNum, SAFEARRAY** paParams) {
  return Guarded([&] {
    T1CProc* item = Table().Method(lMethodNum);
    if (!item) return S_FALSE;
    TSafeArrayParams params(paParams ? *paParams : nullptr);
    // A function may be called as a procedure: its result lands here and is dropped. S_OK means
    // that the method was found and run without an exception.
    Variant discarded = Variant::Null();
    item->Execute(params, discarded);
    return S_OK;
  });
}

HRESULT TAddInObject::CallAsFunc(long lMethodNum, VARIANT* pvarRetValue, SAFEARRAY** paParams) {
  return Guarded([&] {
    T1CProc* item = Table().Method(lMethodNum);
    if (!item) return S_FALSE;
    TSafeArrayParams params(paParams ? *paParams : nullptr);
    // The handler sees the host's result; a handler that sets none leaves
    // the host's VARIANT exactly as the host passed it.
    Variant before;
    const bool readable = pvarRetValue && VariantFromCom(*pvarRetValue, before);
    Variant result = before;
    item->Execute(params, result);
    // Writes back only a changed result. If the host passes 5 and the handler sets 7, 7 is
    // written; if it leaves 5, nothing is.
    if (pvarRetValue && (!readable || !SameValue(before, result))) {
      // A host value that could not be converted, such as an array, has no comparable `before`, so
      // only a non-empty result replaces it. For a readable one, a change to empty is written too.
      if (readable || !result.IsEmpty()) VariantToCom(result, pvarRetValue);
    }
    return S_OK;
  });
}

// ---- ISpecifyPropertyPages ----

HRESULT TAddInObject::GetPages(CAUUID* pPages) {
  if (!pPages) return E_POINTER;
  return Guarded([&] {
    pPages->cElems = 0;
    pPages->pElems = nullptr;
    TMethodTable& t = Table();
    if (t.HasPropPage()) {
      // The caller frees the array with CoTaskMemFree, so it must come from the COM allocator. The
      // count is raised only once the id is copied, so a failed allocation leaves a valid empty
      // list.
      GUID* page = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
      if (!page) return E_OUTOFMEMORY;
      const TGuid16 id = t.GetPropPage();
      static_assert(sizeof(GUID) == sizeof(id.bytes), "a class id is 16 bytes");
      memcpy(page, id.bytes, sizeof(GUID));
      pPages->cElems = 1;
      pPages->pElems = page;
    }
    return S_OK;
  });
}

// ---- IDispatch ----

HRESULT TAddInObject::GetTypeInfoCount(UINT*) { return E_NOTIMPL; }
// InterfaceFor answers for IDispatch, yet late binding is not offered: scripts reach the members
// through ILanguageExtender.
HRESULT TAddInObject::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }
HRESULT TAddInObject::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }
HRESULT TAddInObject::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
  return E_NOTIMPL;
}

// ---- IInitDone ----

HRESULT TAddInObject::Init(IDispatch* pConnection) {
  return Guarded([&] {
    TMethodTable& t = Table();
    // Cleared before AskForService releases the old error log, so that no callback is left
    // pointing at a released service.
    t.HostErrorLog = nullptr;
    if (AskForService(t.ErrorLog, pConnection, addin::IID_IErrorLog))
      t.HostErrorLog = [&t](const THostError& error) { TellErrorLog(t.ErrorLog, error); };
    AskForService(t.AsyncEvent, pConnection, addin::IID_IAsyncEvent);
    const bool haveProfile = AskForService(t.PropertyProfile, pConnection, addin::IID_IPropertyProfile);
    t.MainFrameWnd = nullptr;
    t.MDIFrameWnd = nullptr;
    if (AskForService(t.ExtWndsSupport, pConnection, addin::IID_IExtWndsSupport)) {
      auto* windows = static_cast<addin::IExtWndsSupport*>(t.ExtWndsSupport);
      HWND main = nullptr, mdi = nullptr;
      // A handle is stored only if the host's call succeeds; otherwise it stays null from the
      // reset above.
      if (SUCCEEDED(windows->GetAppMainFrame(&main))) t.MainFrameWnd = main;
      if (SUCCEEDED(windows->GetAppMDIFrame(&mdi))) t.MDIFrameWnd = mdi;
    }
    if (haveProfile) {
      BSTR profileName = SysAllocString(L"1C AddIn Wizard Profile Name");
      static_cast<addin::IPropertyProfile*>(t.PropertyProfile)->RegisterProfileAs(profileName);
      SysFreeString(profileName);
    }
    AskForService(t.StatusLine, pConnection, addin::IID_IStatusLine);
    ReleaseSlot(t.Connection);
    if (pConnection) {
      // This pointer comes straight from the caller, not from QueryInterface, so the slot needs
      // its own reference.
      pConnection->AddRef();
      t.Connection = pConnection;
    }
    // Runs last, when the slots and window handles are filled in, so the service can use them
    // while it starts.
    t.DoInit();
    return S_OK;
  });
}

HRESULT TAddInObject::Done() {
  return Guarded([&] {
    // Table() would create a module just to destroy it, hence the test. The services are released
    // first because their slots live in the table that goes with the module.
    if (ServiceModuleExists()) {
      ReleaseHostServices(ServiceTable());
      DestroyServiceModule();
    }
    return S_OK;
  });
}

HRESULT TAddInObject::GetInfo(SAFEARRAY** pInfo) {
  if (!pInfo || !*pInfo) return E_POINTER;
  VARTYPE vt = VT_EMPTY;
  // SafeArrayPutElement copies according to the array's element type, so anything but an array of
  // VARIANTs would misread `info`.
  if (FAILED(SafeArrayGetVartype(*pInfo, &vt)) || vt != VT_VARIANT) return E_INVALIDARG;
  return Guarded([&] {
    LONG at = 0;
    VARIANT info;
    VariantInit(&info);
    V_VT(&info) = VT_BSTR;
    V_BSTR(&info) = SysAllocString(L"2000");
    // Stores a copy, so the local string is freed next whatever the outcome. An array without an
    // element 0 makes the call fail, and that code is returned.
    const HRESULT hr = SafeArrayPutElement(*pInfo, &at, &info);
    VariantClear(&info);
    return FAILED(hr) ? hr : S_OK;
  });
}

// ---- Class factory ----

namespace {

class TAddInFactory : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, addin::IID_IUnknown) || IsEqualIID(riid, addin::IID_IClassFactory)) {
      *ppv = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The factory is part of the loaded library; only LockServer keeps it loaded.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  // The factory is a static object, so the count is a fixed number and nothing is ever deleted.
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // An outer object must receive the inner IUnknown, the only pointer that controls this
    // object's own lifetime; other interfaces would pass its calls back to the outer one.
    if (outer && !IsEqualIID(riid, addin::IID_IUnknown)) return CLASS_E_NOAGGREGATION;
    return Guarded([&] {
      // Makes the module before the object, so a failure there leaves no half-created object
      // behind.
      Table();
      auto* object = new TAddInObject(outer);
      IUnknown* inner = object->InnerUnknown();
      const HRESULT hr = inner->QueryInterface(riid, ppv);
      // On success the count goes from 1 to 2 and back to 1, held by the caller. If the interface
      // is refused it goes from 1 to 0, and the object deletes itself.
      inner->Release();  // the reference the object was born with
      return hr;
    });
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock) ++g_locks;
    else if (g_locks > 0) --g_locks;
    return S_OK;
  }
};

TAddInFactory g_factory;

// Registering and unregistering share this description, so both act on the same class id and
// library path.
ClassRegistration OwnRegistration() {
  return RegistrationFor(kComponentClassId, platform::OwnModulePath());
}

}  // namespace

// ---- Library exports ----

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  // Under the loader lock: remember who we are, nothing more. The service
  // module is made on first use.
  if (reason == DLL_PROCESS_ATTACH) {
    platform::SetOwnModuleHandle(instance);
    // Turns off the thread attach and detach notices, which this entry point has no use for.
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!IsEqualCLSID(rclsid, addin::CLSID_arkburn)) return CLASS_E_CLASSNOTAVAILABLE;
  return Guarded([&] {
    // Creates the module before the factory is handed out, so the thread that first asks for the
    // class becomes the main thread if no module exists.
    Table();
    return g_factory.QueryInterface(riid, ppv);
  });
}

HRESULT STDAPICALLTYPE DllCanUnloadNow() {
  // Factory references are not counted: a client that keeps only the factory must call LockServer
  // to keep the library loaded.
  return (g_objects.load() == 0 && g_locks.load() == 0) ? S_OK : S_FALSE;
}

HRESULT STDAPICALLTYPE DllRegisterServer() {
  return Guarded([] { return RegisterComponentClass(OwnRegistration()) ? S_OK : E_FAIL; });
}

HRESULT STDAPICALLTYPE DllUnregisterServer() {
  return Guarded([] { return UnregisterComponentClass(OwnRegistration()) ? S_OK : E_FAIL; });
}

}  // extern "C"
