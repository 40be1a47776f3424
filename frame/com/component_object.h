#pragma once
// The component object the host creates ("AddIn.arkburn"), its class
// factory and the library's entry points. The object keeps no state of its
// own: every object of the loaded library answers from the one service
// module's table (created on first use, destroyed by Done).
//
// Threads: the class is registered without a threading model, so COM calls
// everything here on the host's main apartment thread; nothing locks except
// the object and lock counts, which are atomic for DllCanUnloadNow.
#include <windows.h>
#include <ocidl.h>

#include <atomic>

#include "frame/com/addin_interfaces.h"

class TMethodTable;

class TAddInObject : public addin::ILanguageExtender,
                     public ISpecifyPropertyPages,
                     public IDispatch,
                     public addin::IInitDone,
                     public ISupportErrorInfo {
 public:
  // outer: the controlling unknown when aggregated, else nullptr.
  explicit TAddInObject(IUnknown* outer);
  virtual ~TAddInObject();
  // The non-delegating IUnknown (what an aggregating outer object holds).
  IUnknown* InnerUnknown() { return &inner_; }

  // IUnknown (delegates to the controlling unknown)
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // ISupportErrorInfo
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override;

  // ILanguageExtender
  HRESULT STDMETHODCALLTYPE RegisterExtensionAs(BSTR* bstrExtensionName) override;
  HRESULT STDMETHODCALLTYPE GetNProps(long* plProps) override;
  HRESULT STDMETHODCALLTYPE FindProp(BSTR bstrPropName, long* plPropNum) override;
  HRESULT STDMETHODCALLTYPE GetPropName(long lPropNum, long lPropAlias, BSTR* pbstrPropName) override;
  HRESULT STDMETHODCALLTYPE GetPropVal(long lPropNum, VARIANT* pvarPropVal) override;
  HRESULT STDMETHODCALLTYPE SetPropVal(long lPropNum, VARIANT* varPropVal) override;
  HRESULT STDMETHODCALLTYPE IsPropReadable(long lPropNum, BOOL* pboolPropRead) override;
  HRESULT STDMETHODCALLTYPE IsPropWritable(long lPropNum, BOOL* pboolPropWrite) override;
  HRESULT STDMETHODCALLTYPE GetNMethods(long* plMethods) override;
  HRESULT STDMETHODCALLTYPE FindMethod(BSTR bstrMethodName, long* plMethodNum) override;
  HRESULT STDMETHODCALLTYPE GetMethodName(long lMethodNum, long lMethodAlias, BSTR* pbstrMethodName) override;
  HRESULT STDMETHODCALLTYPE GetNParams(long lMethodNum, long* plParams) override;
  HRESULT STDMETHODCALLTYPE GetParamDefValue(long lMethodNum, long lParamNum, VARIANT* pvarParamDefValue) override;
  HRESULT STDMETHODCALLTYPE HasRetVal(long lMethodNum, BOOL* pboolRetValue) override;
  HRESULT STDMETHODCALLTYPE CallAsProc(long lMethodNum, SAFEARRAY** paParams) override;
  HRESULT STDMETHODCALLTYPE CallAsFunc(long lMethodNum, VARIANT* pvarRetValue, SAFEARRAY** paParams) override;

  // ISpecifyPropertyPages
  HRESULT STDMETHODCALLTYPE GetPages(CAUUID* pPages) override;

  // IDispatch: not implemented
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                                          DISPID* rgDispId) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                                   DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                                   UINT* puArgErr) override;

  // IInitDone
  HRESULT STDMETHODCALLTYPE Init(IDispatch* pConnection) override;
  HRESULT STDMETHODCALLTYPE Done() override;
  HRESULT STDMETHODCALLTYPE GetInfo(SAFEARRAY** pInfo) override;

 private:
  class Inner : public IUnknown {
   public:
    explicit Inner(TAddInObject* owner) : owner_(owner) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

   private:
    TAddInObject* owner_;
  };
  // The interface pointer for riid, or nullptr (not AddRef'ed).
  void* InterfaceFor(REFIID riid);

  Inner inner_;
  IUnknown* controlling_;
  std::atomic<ULONG> refs_{1};
};

// Live objects and server locks, for DllCanUnloadNow.
long LiveObjectCount();
long ServerLockCount();
