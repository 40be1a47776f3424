#pragma once
// The connection object the host hands to IInitDone::Init: an IDispatch
// that answers the host services it is told to offer, and records every
// QueryInterface and every call made on them.
//
// Main thread only (the component calls it from Init and its handlers).
#include <windows.h>

#include <set>
#include <string>
#include <vector>

#include "frame/com/addin_interfaces.h"

namespace v7host {

class Connection : public IDispatch,
                   public addin::IErrorLog,
                   public addin::IAsyncEvent,
                   public addin::IPropertyProfile,
                   public addin::IExtWndsSupport,
                   public addin::IStatusLine {
 public:
  Connection();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void Offer(const std::set<std::string>& services) { offered_ = services; }
  std::vector<std::string> TakeCalls();
  // References the component holds (beyond the host's own one).
  long ForeignReferences() const { return refs_ - 1; }
  HWND MainFrame() const { return mainFrame_; }

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  // IDispatch: the connection has no dispatch members of its own.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override;
  // IErrorLog
  HRESULT STDMETHODCALLTYPE AddError(LPCOLESTR pszPropName, EXCEPINFO* pExcepInfo) override;
  // IAsyncEvent
  HRESULT STDMETHODCALLTYPE SetEventBufferDepth(long lDepth) override;
  HRESULT STDMETHODCALLTYPE GetEventBufferDepth(long* plDepth) override;
  HRESULT STDMETHODCALLTYPE ExternalEvent(BSTR bstrSource, BSTR bstrMessage, BSTR bstrData) override;
  HRESULT STDMETHODCALLTYPE CleanBuffer() override;
  // IPropertyBag, IPropertyProfile
  HRESULT STDMETHODCALLTYPE Read(LPCOLESTR pszPropName, VARIANT* pVar, ::IErrorLog* pErrorLog) override;
  HRESULT STDMETHODCALLTYPE Write(LPCOLESTR pszPropName, VARIANT* pVar) override;
  HRESULT STDMETHODCALLTYPE RegisterProfileAs(BSTR bstrProfileName) override;
  // IExtWndsSupport
  HRESULT STDMETHODCALLTYPE GetAppMainFrame(HWND* hwnd) override;
  HRESULT STDMETHODCALLTYPE GetAppMDIFrame(HWND* hwnd) override;
  HRESULT STDMETHODCALLTYPE CreateAddInWindow(BSTR bstrProgID, BSTR bstrWindowName, long dwStyles, long dwExStyles,
                                              RECT* rctl, long Flags, HWND* pHwnd, IDispatch** pDisp) override;
  // IStatusLine
  HRESULT STDMETHODCALLTYPE SetStatusLine(BSTR bstrStatusLine) override;
  HRESULT STDMETHODCALLTYPE ResetStatusLine() override;

 private:
  void Record(const std::string& call) { calls_.push_back(call); }
  bool Offers(const char* name) const { return offered_.count(name) != 0; }

  long refs_ = 1;  // the host's own reference
  std::set<std::string> offered_;
  std::vector<std::string> calls_;
  HWND mainFrame_ = nullptr;
  HWND mdiFrame_ = nullptr;
};

}  // namespace v7host
