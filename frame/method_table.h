#pragma once
// The method and property table of the component. The host knows methods
// and properties only by number; each item carries an English and a
// Russian script name, a few flags and its handlers. The service module
// owns one table and binds the items to its member functions; the COM
// object answers every question of the host from it.
//
// Names are kept as UTF-8 and compared with the host's names, and handed
// to it, as Unicode text. On the Windows-1251 systems the product targets
// that is what a round trip through the ANSI code page gives; on a system
// with another code page it keeps a Russian name finding its own item
// (through the code page every Cyrillic letter would read as '?', and the
// first item with as many letters would match).
//
// Threads: the table is used on the host's main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frame/variant.h"

// Handler types (bound member functions of the owner).
using TProcEvent = std::function<void(std::vector<Variant>& Params, Variant& Ret)>;
using TGetPropEvent = std::function<void(Variant& OldValue)>;
using TSetPropEvent = std::function<void(Variant& NewValue)>;
using TMEvent = std::function<void()>;
using TLoadEvent = std::function<void(bool& LoadProperties)>;
struct TGuid16 {
  uint8_t bytes[16];
};
using TGetPageEvent = std::function<void(TGuid16& guid)>;

// The host's parameter array as Execute sees it: a SAFEARRAY under COM, a
// vector in the native host and the tests.
class THostParams {
 public:
  virtual ~THostParams() = default;
  // False when the array has no element `index` or it cannot be read.
  virtual bool Get(int32_t index, Variant& value) = 0;
  // False when element `index` cannot be written.
  virtual bool Put(int32_t index, const Variant& value) = 0;
};

// A host array held in a vector; it has exactly the vector's elements.
class TVectorParams : public THostParams {
 public:
  explicit TVectorParams(std::vector<Variant>& values) : values_(values) {}
  bool Get(int32_t index, Variant& value) override;
  bool Put(int32_t index, const Variant& value) override;

 private:
  std::vector<Variant>& values_;
};

class T1CCollectionItem {
 public:
  T1CCollectionItem();  // EngName starts as the display text " / "
  virtual ~T1CCollectionItem() = default;
  std::string EngName;
  std::string RusName;
  // RusName + " / " + EngName
  std::string DisplayName() const;
};

class TMethodTable;

// An error told to the host's error log (the AddIn technology's
// IErrorLog::AddError): the host shows `code`'s notice in its message
// window, and a non-zero `scode` makes it raise the error in the script
// that called the method, where Попытка ... Исключение catches it.
struct THostError {
  std::string name;         // the method the error belongs to
  uint16_t code = 0;        // the notice's kind (1000-1009; 1007-1009 would show a box)
  std::string source;
  std::string description;
  int32_t scode = 0;
};
// ADDIN_E_FAIL: a failure notice in the host's message window, no box.
constexpr uint16_t kHostErrorFailCode = 1006;
// E_FAIL: non-zero, so the host raises the error in the script.
constexpr int32_t kHostErrorScode = static_cast<int32_t>(0x80004005u);

class T1CProc : public T1CCollectionItem {
 public:
  TProcEvent OnExecute;
  int32_t ParamsCount = 0;
  bool IsFunction = false;
  TMethodTable* Owner = nullptr;  // the table that declared the item

  // Reads ParamsCount elements of the host's array into a local array of
  // ParamsCount + 1 (the last one is never filled nor written back), calls
  // the handler, writes the elements back. A handler that raises is caught
  // and nothing is written back: the owner's OnMethodError hears the
  // method's error message; it is shown in a box, or, when the owner runs
  // unattended, told to the host's error log (no box: nobody may be there
  // to press it).
  void Execute(THostParams& hostParams, Variant& ret);
  // "Ошибка выполнения метода ENG / RUS"
  std::string ErrorText() const;
};

class T1CProp : public T1CCollectionItem {
 public:
  TGetPropEvent OnGet;
  TSetPropEvent OnSet;
  bool IsReadOnly = false;
  Variant Value;  // the last value read or written

  // Value after OnGet ran. A raising OnGet leaves Value as it was, sets
  // `result` Empty, puts the error text into `error` and answers false.
  bool GetValue(Variant& result, std::string* error = nullptr);
  // Stores the value and calls OnSet. Writing does not look at IsReadOnly.
  // A raising OnSet restores the previous Value and answers false.
  bool SetValue(const Variant& newValue, std::string* error = nullptr);
};

class TMethodTable {
 public:
  TMethodTable() = default;
  TMethodTable(const TMethodTable&) = delete;
  TMethodTable& operator=(const TMethodTable&) = delete;

  // Declaration of the items, in table order.
  T1CProc& AddMethod(const std::string& engName, const std::string& rusName, int32_t paramsCount,
                     bool isFunction, TProcEvent onExecute);
  T1CProp& AddProp(const std::string& engName, const std::string& rusName, bool isReadOnly,
                   TGetPropEvent onGet, TSetPropEvent onSet);

  // kind 0 = methods, 1 = properties; -1 when nothing matches or the kind
  // is neither. English name first, then Russian; case is ignored for Latin
  // and Cyrillic letters.
  int32_t FindName(int32_t kind, const std::u16string& name) const;
  int32_t FindName(int32_t kind, const std::string& utf8Name) const;

  int32_t MethodCount() const { return static_cast<int32_t>(Methods.size()); }
  int32_t PropCount() const { return static_cast<int32_t>(Props.size()); }
  // nullptr for a number outside the table.
  T1CProc* Method(int32_t number) const;
  T1CProp* Prop(int32_t number) const;

  bool HasPropPage() const { return static_cast<bool>(OnGetPropPage); }
  TGuid16 GetPropPage() const;
  void DoInit() const;

  std::vector<std::unique_ptr<T1CProc>> Methods;
  std::vector<std::unique_ptr<T1CProp>> Props;
  TGetPageEvent OnGetPropPage;
  TMEvent OnInit;
  TMEvent OnSaveProps;   // never raised by the frame
  TLoadEvent OnLoadProps;  // never raised by the frame
  // Hears the error message of every method that raised, before it is shown
  // or told.
  std::function<void(const std::string& text)> OnMethodError;

  // No modal box, nothing that waits for a person: written by the owner
  // (the script's Unattended setting).
  bool Unattended = false;
  // The host's error log, set by the COM object while the host offers one
  // (and by a stand-in host); empty when there is none.
  std::function<void(const THostError& error)> HostErrorLog;

  // Written and released only by the COM object (frame/com): the host's
  // windows and the host's interface references, as opaque pointers.
  void* MainFrameWnd = nullptr;
  void* MDIFrameWnd = nullptr;
  void* Connection = nullptr;
  void* AsyncEvent = nullptr;
  void* ErrorLog = nullptr;
  void* ExtWndsSupport = nullptr;
  void* PropertyProfile = nullptr;
  void* StatusLine = nullptr;
};

// The caption of the box that reports a raising method.
extern const char* const kMethodErrorCaption;
