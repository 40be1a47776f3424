/*
 * Drives an in-process COM component the way its host would, turning the plain values of Driver
 * calls into BSTR, VARIANT and SAFEARRAY and back. Create obtains the object,
 * QueryLanguageExtender its second interface, and Init hands it connection_; property and method
 * calls need the second step and throw HostError without it. COM result codes go back to the
 * caller as values, not as exceptions. What happens on the way gathers in notes_ and in the
 * connection until TakeServiceCalls fetches it. The remaining methods read the registry and make
 * or measure files for a scenario.
 */
#include "tools/v7host/win/com_driver.h"

#include <oleauto.h>

#include <algorithm>

#include "tools/v7host/win/wintext.h"

namespace v7host {

namespace {

// A BSTR that frees itself.
struct Bstr {
  // Also serves as an out parameter: the callee stores its string through &p, and the destructor
  // frees it. A null p is allowed and reads as empty text.
  BSTR p = nullptr;
  Bstr() = default;
  explicit Bstr(const std::string& utf8) {
    std::wstring w = Wide(utf8);
    p = SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
  }
  ~Bstr() { SysFreeString(p); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  std::string Text() const { return p ? Utf8(p, static_cast<int>(SysStringLen(p))) : std::string(); }
};

// A VARIANT that clears itself.
struct Var {
  VARIANT v;
  Var() { VariantInit(&v); }
  explicit Var(const Value& value) { ToVariant(value, v); }
  ~Var() { VariantClear(&v); }
  Var(const Var&) = delete;
  Var& operator=(const Var&) = delete;
};

// The host's parameter array: a one-dimensional SAFEARRAY of VARIANT,
// lower bound 0.
SAFEARRAY* MakeParams(const std::vector<Value>& params) {
  SAFEARRAY* sa = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(params.size()));
  if (!sa) throw HostError("SafeArrayCreateVector failed");
  for (size_t i = 0; i < params.size(); ++i) {
    Var v(params[i]);
    LONG index = static_cast<LONG>(i);
    // The array takes its own copy of the element, so v may clear its VARIANT at the end of each
    // round.
    SafeArrayPutElement(sa, &index, &v.v);
  }
  return sa;
}

// Reads back as many elements as were passed, since a component can return values by writing into
// its parameters. An element that cannot be read, for instance because the array was replaced by a
// shorter one, keeps the value that was sent.
void ReadParams(SAFEARRAY* sa, std::vector<Value>& params) {
  if (!sa) return;
  for (size_t i = 0; i < params.size(); ++i) {
    Var v;
    LONG index = static_cast<LONG>(i);
    if (SUCCEEDED(SafeArrayGetElement(sa, &index, &v.v))) params[i] = FromVariant(v.v);
  }
}

HKEY RootKey(const std::string& root) {
  if (root == "HKCR" || root == "HKEY_CLASSES_ROOT") return HKEY_CLASSES_ROOT;
  if (root == "HKCU" || root == "HKEY_CURRENT_USER") return HKEY_CURRENT_USER;
  if (root == "HKLM" || root == "HKEY_LOCAL_MACHINE") return HKEY_LOCAL_MACHINE;
  throw HostError("unknown registry root " + root + " (HKCR, HKCU, HKLM)");
}

// An open registry key that closes itself.
struct Key {
  HKEY h = nullptr;
  Key(const std::string& root, const std::string& path) {
    // h is null after any failure to open, so a missing key and one that may not be read look the
    // same to the callers.
    if (RegOpenKeyExW(RootKey(root), Wide(path).c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) h = nullptr;
  }
  ~Key() {
    if (h) RegCloseKey(h);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
};

}  // namespace

ComDriver::ComDriver() { connection_.Offer({AllServiceNames().begin(), AllServiceNames().end()}); }

ComDriver::~ComDriver() { Release(); }

addin::ILanguageExtender& ComDriver::Extender() {
  if (!extender_) throw HostError("no ILanguageExtender: the object is not created or did not answer it");
  return *extender_;
}

// An explicitly given path wins. Otherwise the ProgID is resolved to its CLSID and the default
// value of InprocServer32 names the file, which works only once the class is registered.
std::string ComDriver::DllPath() {
  if (!dll_.empty()) return dll_;
  CLSID clsid;
  if (SUCCEEDED(CLSIDFromProgID(Wide(progId_).c_str(), &clsid))) {
    auto path = RegistryValue("HKCR", "CLSID\\" + GuidText(clsid) + "\\InprocServer32", "");
    if (path) return *path;
  }
  throw HostError("no DLL: give one with 'use dll' or --dll, or register the class first");
}

HMODULE ComDriver::LoadedModule() {
  std::string path = DllPath();
  HMODULE h = GetModuleHandleW(Wide(path).c_str());
  if (!h) {
    // The module may have been loaded under another spelling of its path, so the bare file name is
    // tried next: C:\dir\x.dll becomes x.dll. A path without a slash stays whole, because npos + 1
    // wraps to 0.
    std::string base = path.substr(path.find_last_of("\\/") + 1);
    h = GetModuleHandleW(Wide(base).c_str());
  }
  if (!h) {
    // Not loaded yet: load it the way COM will, and keep it for the rest
    // of the run, so COM's later load is this same module.
    h = LoadLibraryW(Wide(path).c_str());
    if (!h) throw HostError("LoadLibrary(" + path + ") failed, error " + std::to_string(GetLastError()));
    notes_.push_back("LoadLibrary(" + path + ") to ask it");
  }
  return h;
}

HResult ComDriver::CallRegistrationExport(const char* name) {
  std::string path = DllPath();
  // Takes a reference of its own and gives it back once the export has run or is found missing, so
  // a copy of the DLL that is already in use stays loaded.
  HMODULE h = LoadLibraryW(Wide(path).c_str());
  if (!h) throw HostError("LoadLibrary(" + path + ") failed, error " + std::to_string(GetLastError()));
  using Export = HRESULT(STDAPICALLTYPE*)();
  auto fn = reinterpret_cast<Export>(reinterpret_cast<void*>(GetProcAddress(h, name)));
  if (!fn) {
    FreeLibrary(h);
    throw HostError(path + " does not export " + name);
  }
  HRESULT hr = fn();
  FreeLibrary(h);
  return hr;
}

HResult ComDriver::Register() { return CallRegistrationExport("DllRegisterServer"); }
HResult ComDriver::Unregister() { return CallRegistrationExport("DllUnregisterServer"); }

HResult ComDriver::CanUnloadNow() {
  using Export = HRESULT(STDAPICALLTYPE*)();
  auto fn = reinterpret_cast<Export>(reinterpret_cast<void*>(GetProcAddress(LoadedModule(), "DllCanUnloadNow")));
  if (!fn) throw HostError("the DLL does not export DllCanUnloadNow");
  return fn();
}

HResult ComDriver::LockServer(bool lock) {
  CLSID clsid;
  HRESULT hr = CLSIDFromProgID(Wide(progId_).c_str(), &clsid);
  if (FAILED(hr)) return hr;
  IClassFactory* factory = nullptr;
  hr = CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  hr = factory->LockServer(lock ? TRUE : FALSE);
  factory->Release();
  return hr;
}

HResult ComDriver::Create() {
  if (initDone_) throw HostError("the object already exists; release it first");
  CLSID clsid;
  HRESULT hr = CLSIDFromProgID(Wide(progId_).c_str(), &clsid);
  notes_.push_back("CLSIDFromProgID(" + progId_ + ") -> " + HResultName(hr) +
                   (SUCCEEDED(hr) ? " " + GuidText(clsid) : std::string()));
  if (FAILED(hr)) return hr;
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, addin::IID_IInitDone,
                        reinterpret_cast<void**>(&initDone_));
  notes_.push_back("CoCreateInstance(IInitDone) -> " + HResultName(hr));
  // The other methods test initDone_ to see whether there is an object, so it must not keep a
  // leftover after a failure.
  if (FAILED(hr)) initDone_ = nullptr;
  return hr;
}

HResult ComDriver::QueryLanguageExtender() {
  if (!initDone_) throw HostError("no object: create it first");
  // A repeated query would add a reference that Release, which gives back one per pointer, does
  // not return.
  if (extender_) return S_OK;
  return initDone_->QueryInterface(addin::IID_ILanguageExtender, reinterpret_cast<void**>(&extender_));
}

// Nulling the pointers makes a second call do nothing, which matters because the destructor also
// calls this after an explicit release.
void ComDriver::Release() {
  if (extender_) extender_->Release();
  extender_ = nullptr;
  if (initDone_) initDone_->Release();
  initDone_ = nullptr;
}

HResult ComDriver::Init() {
  if (!initDone_) throw HostError("no object: create it first");
  return initDone_->Init(static_cast<IDispatch*>(&connection_));
}

HResult ComDriver::Done() {
  if (!initDone_) throw HostError("no object: create it first");
  HRESULT hr = initDone_->Done();
  // Counted after Done has returned, when the component should have let go of the connection; a
  // number above 0 in the note shows references it still holds.
  notes_.push_back("after Done the component holds " + std::to_string(connection_.ForeignReferences()) +
                   " references to the connection");
  return hr;
}

HResult ComDriver::GetInfo(Value& info) {
  if (!initDone_) throw HostError("no object: create it first");
  SAFEARRAY* sa = SafeArrayCreateVector(VT_VARIANT, 0, 1);
  // The array goes in by address, so the component may fill it or put another in its place;
  // whichever pointer comes back is read and destroyed. info keeps its old value when element 0
  // cannot be read.
  HRESULT hr = initDone_->GetInfo(&sa);
  Var v;
  LONG index = 0;
  if (sa && SUCCEEDED(SafeArrayGetElement(sa, &index, &v.v))) info = FromVariant(v.v);
  if (sa) SafeArrayDestroy(sa);
  return hr;
}

HResult ComDriver::RegisterExtensionAs(std::string& name) {
  Bstr b;
  HRESULT hr = Extender().RegisterExtensionAs(&b.p);
  name = b.Text();
  return hr;
}

HResult ComDriver::GetNProps(int32_t& count) {
  // The caller's value is what the component finds in the out parameter. If it writes nothing, the
  // caller gets the same number back, which makes an untouched result recognisable. The other
  // numeric queries work the same way.
  long c = count;
  HRESULT hr = Extender().GetNProps(&c);
  count = static_cast<int32_t>(c);
  return hr;
}

HResult ComDriver::FindProp(const std::string& name, int32_t& number) {
  Bstr b(name);
  long n = number;
  HRESULT hr = Extender().FindProp(b.p, &n);
  number = static_cast<int32_t>(n);
  return hr;
}

HResult ComDriver::GetPropName(int32_t number, int32_t alias, std::string& name) {
  Bstr b;
  HRESULT hr = Extender().GetPropName(number, alias, &b.p);
  name = b.Text();
  return hr;
}

HResult ComDriver::GetPropVal(int32_t number, Value& value) {
  Var v(value);  // what the out VARIANT holds before the call
  HRESULT hr = Extender().GetPropVal(number, &v.v);
  value = FromVariant(v.v);
  return hr;
}

HResult ComDriver::SetPropVal(int32_t number, const Value& value) {
  Var v(value);
  return Extender().SetPropVal(number, &v.v);
}

HResult ComDriver::IsPropReadable(int32_t number, int32_t& readable) {
  BOOL b = readable;
  HRESULT hr = Extender().IsPropReadable(number, &b);
  readable = b;
  return hr;
}

HResult ComDriver::IsPropWritable(int32_t number, int32_t& writable) {
  BOOL b = writable;
  HRESULT hr = Extender().IsPropWritable(number, &b);
  writable = b;
  return hr;
}

HResult ComDriver::GetNMethods(int32_t& count) {
  long c = count;
  HRESULT hr = Extender().GetNMethods(&c);
  count = static_cast<int32_t>(c);
  return hr;
}

HResult ComDriver::FindMethod(const std::string& name, int32_t& number) {
  Bstr b(name);
  long n = number;
  HRESULT hr = Extender().FindMethod(b.p, &n);
  number = static_cast<int32_t>(n);
  return hr;
}

HResult ComDriver::GetMethodName(int32_t number, int32_t alias, std::string& name) {
  Bstr b;
  HRESULT hr = Extender().GetMethodName(number, alias, &b.p);
  name = b.Text();
  return hr;
}

HResult ComDriver::GetNParams(int32_t number, int32_t& count) {
  long c = count;
  HRESULT hr = Extender().GetNParams(number, &c);
  count = static_cast<int32_t>(c);
  return hr;
}

HResult ComDriver::GetParamDefValue(int32_t method, int32_t param, Value& value) {
  Var v(value);
  HRESULT hr = Extender().GetParamDefValue(method, param, &v.v);
  value = FromVariant(v.v);
  return hr;
}

HResult ComDriver::HasRetVal(int32_t number, int32_t& hasRetVal) {
  BOOL b = hasRetVal;
  HRESULT hr = Extender().HasRetVal(number, &b);
  hasRetVal = b;
  return hr;
}

HResult ComDriver::CallAsProc(int32_t number, std::vector<Value>& params) {
  SAFEARRAY* sa = MakeParams(params);
  HRESULT hr = Extender().CallAsProc(number, &sa);
  ReadParams(sa, params);
  if (sa) SafeArrayDestroy(sa);
  return hr;
}

HResult ComDriver::CallAsFunc(int32_t number, Value& result, std::vector<Value>& params) {
  SAFEARRAY* sa = MakeParams(params);
  Var r(result);
  HRESULT hr = Extender().CallAsFunc(number, &r.v, &sa);
  // Both the result and the parameters are read back whatever hr says, so the caller can also see
  // what a failed call left behind.
  result = FromVariant(r.v);
  ReadParams(sa, params);
  if (sa) SafeArrayDestroy(sa);
  return hr;
}

void ComDriver::PumpMessages() {
  MSG msg;
  // Takes what is waiting and returns without blocking. Only messages of the calling thread are
  // seen, so this must run on the thread that owns the component's windows and timers for them to
  // work.
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

std::vector<std::string> ComDriver::TakeServiceCalls() {
  std::vector<std::string> out;
  // The driver's notes come first and the connection's calls after them, whatever the real order:
  // the note made after Done stands ahead of calls made during Done.
  out.swap(notes_);
  for (auto& c : connection_.TakeCalls()) out.push_back(std::move(c));
  return out;
}

std::optional<std::string> ComDriver::RegistryValue(const std::string& root, const std::string& key,
                                                    const std::string& value) {
  Key k(root, key);
  if (!k.h) return std::nullopt;
  std::wstring name = Wide(value);
  DWORD type = 0, size = 0;
  // The first query only asks for the type and size; an empty name becomes null, which means the
  // key's default value.
  if (RegQueryValueExW(k.h, name.empty() ? nullptr : name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
  if (RegQueryValueExW(k.h, name.empty() ? nullptr : name.c_str(), nullptr, &type,
                       reinterpret_cast<BYTE*>(&data[0]), &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  if (type == REG_DWORD) return std::to_string(*reinterpret_cast<const DWORD*>(data.data()));
  if (type != REG_SZ && type != REG_EXPAND_SZ) return "(type " + std::to_string(type) + ")";
  data.resize(size / sizeof(wchar_t));
  while (!data.empty() && data.back() == L'\0') data.pop_back();
  return Utf8(data);
}

bool ComDriver::RegistryKeyExists(const std::string& root, const std::string& key) {
  Key k(root, key);
  return k.h != nullptr;
}

std::vector<std::string> ComDriver::RegistrySubKeys(const std::string& root, const std::string& key) {
  Key k(root, key);
  std::vector<std::string> out;
  if (!k.h) return out;
  for (DWORD i = 0;; ++i) {
    wchar_t name[512];
    DWORD len = 512;
    if (RegEnumKeyExW(k.h, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    out.push_back(Utf8(name, static_cast<int>(len)));
  }
  return out;
}

std::vector<std::string> ComDriver::RegistryValueNames(const std::string& root, const std::string& key) {
  Key k(root, key);
  std::vector<std::string> out;
  if (!k.h) return out;
  for (DWORD i = 0;; ++i) {
    wchar_t name[512];
    DWORD len = 512;
    if (RegEnumValueW(k.h, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    out.push_back(Utf8(name, static_cast<int>(len)));
  }
  return out;
}

std::string ComDriver::ShortPath(const std::string& path) {
  std::wstring w = Wide(path);
  wchar_t buf[MAX_PATH * 2];
  DWORD n = GetShortPathNameW(w.c_str(), buf, MAX_PATH * 2);
  // On success n is the length without the terminator; a value at or above the buffer size is the
  // size that would be needed. The path must exist, otherwise n is 0.
  if (n == 0 || n >= MAX_PATH * 2) throw HostError("GetShortPathName(" + path + ") failed, error " +
                                                   std::to_string(GetLastError()));
  return Utf8(buf, static_cast<int>(n));
}

std::string ComDriver::DriveType(const std::string& root) {
  switch (GetDriveTypeW(Wide(root).c_str())) {
    case DRIVE_CDROM: return "cdrom";
    case DRIVE_FIXED: return "fixed";
    case DRIVE_REMOVABLE: return "removable";
    case DRIVE_REMOTE: return "remote";
    case DRIVE_RAMDISK: return "ramdisk";
    case DRIVE_NO_ROOT_DIR: return "none";
  }
  return "unknown";
}

namespace {

// The full path in the \\?\ form, backslashes only, so that deep trees
// past MAX_PATH can be made and read.
std::wstring LongForm(const std::string& path) {
  std::wstring w = Wide(path);
  std::replace(w.begin(), w.end(), L'/', L'\\');
  if (w.compare(0, 4, L"\\\\?\\") == 0) return w;
  DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) return w;
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(w.c_str(), n, &full[0], nullptr);
  full.resize(n);
  if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

}  // namespace

bool ComDriver::MakeFolder(const std::string& path) {
  const std::wstring full = LongForm(path);
  // Every folder from the first one after the drive ("\\?\C:\") on.
  for (size_t at = full.find(L'\\', 7); ; at = full.find(L'\\', at + 1)) {
    // For \\?\C:\a\b the first separator found is at index 8, so \\?\C:\a is made first, then the
    // whole path. A trailing backslash ends the loop without one more round.
    const std::wstring part = at == std::wstring::npos ? full : full.substr(0, at);
    if (!CreateDirectoryW(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
    if (at == std::wstring::npos || at + 1 == full.size()) break;
  }
  // ERROR_ALREADY_EXISTS also comes for a file of that name, so the end result is checked to be a
  // folder.
  const DWORD attributes = GetFileAttributesW(full.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool ComDriver::MakeFile(const std::string& path, uint64_t size) {
  const std::wstring full = LongForm(path);
  HANDLE h = CreateFileW(full.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PATH_NOT_FOUND) {
    // Its folders first (only then: thousands of files in a scenario).
    const size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos || slash == 0 || !MakeFolder(path.substr(0, slash))) return false;
    h = CreateFileW(full.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  std::string chunk;
  for (uint64_t i = 0; i < size && ok; ++i) {
    // Gives each position a predictable byte: 1, 8, 15 and so on, with position 36 wrapping from
    // 253 to 2. The content depends on nothing but the position, so files of the same size are
    // equal.
    chunk += static_cast<char>((i * 7 + 1) % 251);
    if (chunk.size() == 65536 || i + 1 == size) {
      DWORD written = 0;
      ok = WriteFile(h, chunk.data(), static_cast<DWORD>(chunk.size()), &written, nullptr) && written == chunk.size();
      chunk.clear();
    }
  }
  CloseHandle(h);
  return ok;
}

int64_t ComDriver::FileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(LongForm(path).c_str(), GetFileExInfoStandard, &data)) return -1;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return -1;
  // The size comes in two 32-bit halves: high 1 and low 0 make 4294967296. Widening before the
  // shift keeps the high half from being lost.
  return static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
}

}  // namespace v7host
