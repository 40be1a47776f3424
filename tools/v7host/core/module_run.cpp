#include "tools/v7host/core/module_run.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>

namespace v7host {
namespace {

// A value of the module: 1C 7.7 has numbers, texts, dates, empty and objects.
struct MValue {
  enum class Kind { Empty, Number, Text, Object };
  Kind kind = Kind::Empty;
  double number = 0;
  std::string text;

  static MValue Num(double v) {
    MValue m;
    m.kind = Kind::Number;
    m.number = v;
    return m;
  }
  static MValue Str(std::string v) {
    MValue m;
    m.kind = Kind::Text;
    m.text = std::move(v);
    return m;
  }
  static MValue Component() {
    MValue m;
    m.kind = Kind::Object;
    return m;
  }
};

using Slot = std::shared_ptr<MValue>;

std::string NumberText(double v) {
  if (std::isnan(v) || std::isinf(v)) return "0";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.9f", v);
  std::string s = buf;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  if (s == "-0") s = "0";
  return s;
}

std::string TextOf(const MValue& v) {
  switch (v.kind) {
    case MValue::Kind::Number: return NumberText(v.number);
    case MValue::Kind::Text: return v.text;
    case MValue::Kind::Object: return "ВнешняяКомпонента";
    default: return "";
  }
}

double NumberOf(const MValue& v) {
  switch (v.kind) {
    case MValue::Kind::Number: return v.number;
    case MValue::Kind::Text: {
      const char* s = v.text.c_str();
      while (*s == ' ' || *s == '\t') ++s;
      char* end = nullptr;
      const double d = std::strtod(s, &end);
      return end == s ? 0 : d;
    }
    default: return 0;
  }
}

bool Truth(const MValue& v) {
  if (v.kind == MValue::Kind::Object) return true;
  return NumberOf(v) != 0;
}

// A component's answer as the 1C host takes it: a Boolean is the number 1 or 0.
MValue FromHost(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Integer: return MValue::Num(double(v.integer));
    case Value::Kind::Double:
    case Value::Kind::Date: return MValue::Num(v.number);
    case Value::Kind::Boolean: return MValue::Num(v.boolean ? 1 : 0);
    case Value::Kind::Text: return MValue::Str(v.text);
    case Value::Kind::Other: return MValue::Str(v.text);
    default: return MValue();
  }
}

// What the host passes: whole numbers as integers, others as doubles.
Value ToHost(const MValue& v) {
  switch (v.kind) {
    case MValue::Kind::Number:
      if (std::floor(v.number) == v.number && std::fabs(v.number) < 2147483648.0) return Value::Int(int64_t(v.number));
      return Value::Dbl(v.number);
    case MValue::Kind::Text: return Value::Str(v.text);
    default: return Value::Empty();
  }
}

// Code points of a UTF-8 text, for the functions that count characters.
std::vector<std::string> Characters(const std::string& s) {
  std::vector<std::string> out;
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    out.push_back(s.substr(i, n));
    i += n;
  }
  return out;
}

std::string Join(const std::vector<std::string>& chars, size_t from, size_t count) {
  std::string out;
  for (size_t i = from; i < chars.size() && i < from + count; ++i) out += chars[i];
  return out;
}

std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    if (s[i] == '\n' || s[i] == '\r') {
      lines.push_back(line);
      line.clear();
    } else {
      line += s[i];
    }
  }
  if (!line.empty() || s.empty()) lines.push_back(line);
  return lines;
}

std::string Trim(const std::string& s, bool left, bool right) {
  size_t b = 0, e = s.size();
  if (left)
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  if (right)
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return s.substr(b, e - b);
}

std::string Upper(const std::string& s) {
  std::string out;
  for (const std::string& ch : Characters(s)) {
    const std::string low = FoldName(ch);
    if (ch.size() == 1) out += char(std::toupper(static_cast<unsigned char>(ch[0])));
    else if (low != ch) out += ch;  // already upper case
    else {
      // Cyrillic а-я, ё back to upper case.
      const unsigned char a = static_cast<unsigned char>(ch[0]), b = static_cast<unsigned char>(ch[1]);
      if (a == 0xD0 && b >= 0xB0 && b <= 0xBF) out += std::string{char(0xD0), char(b - 0x20)};
      else if (a == 0xD1 && b >= 0x80 && b <= 0x8F) out += std::string{char(0xD0), char(b + 0x20)};
      else if (a == 0xD1 && b == 0x91) out += std::string{char(0xD0), char(0x81)};
      else out += ch;
    }
  }
  return out;
}

enum class Flow { Normal, Break, Continue, Return };

}  // namespace

struct ModuleRunner::Impl {
  const Module& module;
  ModuleHost& host;
  ModuleRunLimits limits;
  std::map<std::string, Slot> globals;
  std::vector<std::map<std::string, Slot>*> frames;  // the running procedures' locals, innermost last
  std::map<std::string, const ModuleProcedure*> procedures;
  std::string idleProcedure;
  unsigned idleMs = 0;
  std::string lastError;  // ОписаниеОшибки()
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  MValue returned;
  int depth = 0;
  int line = 0;  // of the statement running, for an uncaught failure

  Impl(const Module& m, ModuleHost& h, ModuleRunLimits l) : module(m), host(h), limits(l) {
    for (const ModuleProcedure& p : module.procedures) procedures[FoldName(p.name)] = &p;
  }

  [[noreturn]] void Fail(int line, const std::string& text) const { throw ModuleError(module.source, line, text); }

  void CheckTime(int line) const {
    const auto spent = std::chrono::steady_clock::now() - start;
    if (spent > std::chrono::milliseconds(limits.totalMs))
      Fail(line, "the module ran past " + std::to_string(limits.totalMs / 1000) + " s (a loop that never ends?)");
  }

  Slot* Find(const std::string& name) {
    const std::string key = FoldName(name);
    if (!frames.empty()) {
      auto it = frames.back()->find(key);
      if (it != frames.back()->end()) return &it->second;
    }
    auto it = globals.find(key);
    return it == globals.end() ? nullptr : &it->second;
  }

  // Assigning a name nobody declared makes it a local of the procedure (a
  // module variable in the main program), as in 1C.
  Slot& Place(const std::string& name) {
    if (Slot* s = Find(name)) return *s;
    std::map<std::string, Slot>& scope = frames.empty() ? globals : *frames.back();
    Slot& s = scope[FoldName(name)];
    s = std::make_shared<MValue>();
    return s;
  }

  // ---- statements ----------------------------------------------------------
  Flow RunBlock(const ModuleBlock& block) {
    for (const auto& s : block) {
      const Flow f = RunStatement(*s);
      if (f != Flow::Normal) return f;
    }
    return Flow::Normal;
  }

  Flow RunStatement(const ModuleStmt& s) {
    line = s.line;
    CheckTime(s.line);
    switch (s.kind) {
      case ModuleStmt::Kind::Var:
        for (const std::string& n : s.names) {
          std::map<std::string, Slot>& scope = frames.empty() ? globals : *frames.back();
          scope[FoldName(n)] = std::make_shared<MValue>();
        }
        return Flow::Normal;
      case ModuleStmt::Kind::Assign: {
        MValue v = Eval(*s.value);
        if (s.target->kind == ModuleExpr::Kind::Name) {
          *Place(s.target->text) = std::move(v);
        } else {
          ObjectOf(*s.target->a);
          Guard(s.line, [&] { host.SetProperty(s.target->text, ToHost(v)); });
        }
        return Flow::Normal;
      }
      case ModuleStmt::Kind::Call:
        Eval(*s.value, false);
        return Flow::Normal;
      case ModuleStmt::Kind::If:
        for (size_t i = 0; i < s.blocks.size(); ++i) {
          if (i >= s.conditions.size() || Truth(Eval(*s.conditions[i]))) return RunBlock(s.blocks[i]);
        }
        return Flow::Normal;
      case ModuleStmt::Kind::While:
        while (Truth(Eval(*s.value))) {
          CheckTime(s.line);
          const Flow f = RunBlock(s.blocks[0]);
          if (f == Flow::Break) break;
          if (f == Flow::Return) return f;
        }
        return Flow::Normal;
      case ModuleStmt::Kind::For: {
        Slot& counter = Place(s.variable);
        *counter = MValue::Num(NumberOf(Eval(*s.value)));
        const double last = NumberOf(Eval(*s.limit));
        while (NumberOf(*counter) <= last) {
          CheckTime(s.line);
          const Flow f = RunBlock(s.blocks[0]);
          if (f == Flow::Break) break;
          if (f == Flow::Return) return f;
          *counter = MValue::Num(NumberOf(*counter) + 1);
        }
        return Flow::Normal;
      }
      case ModuleStmt::Kind::Break: return Flow::Break;
      case ModuleStmt::Kind::Continue: return Flow::Continue;
      case ModuleStmt::Kind::Return:
        returned = s.value ? Eval(*s.value) : MValue();
        return Flow::Return;
      case ModuleStmt::Kind::Try:
        try {
          return RunBlock(s.blocks[0]);
        } catch (const ModuleRaised& e) {
          lastError = e.what();
          return RunBlock(s.blocks[1]);
        }
    }
    return Flow::Normal;
  }

  // A host call: its failure is the module's, with the line.
  template <typename F>
  void Guard(int line, F&& f) {
    try {
      f();
    } catch (const ModuleRaised&) {
      throw;
    } catch (const ModuleError&) {
      throw;
    } catch (const std::exception& e) {
      Fail(line, e.what());
    }
  }

  void ObjectOf(const ModuleExpr& e) {
    const MValue v = Eval(e);
    if (v.kind != MValue::Kind::Object)
      throw ModuleRaised("Поле объекта не обнаружено: the value is not the component's object (line " +
                         std::to_string(e.line) + ")");
  }

  // ---- expressions ---------------------------------------------------------
  MValue Eval(const ModuleExpr& e, bool wantValue = true) {
    switch (e.kind) {
      case ModuleExpr::Kind::Number: return MValue::Num(e.number);
      case ModuleExpr::Kind::Text: return MValue::Str(e.text);
      case ModuleExpr::Kind::Name: {
        Slot* s = Find(e.text);
        if (!s) throw ModuleRaised("Переменная не определена (" + e.text + ")");
        return **s;
      }
      case ModuleExpr::Kind::Member: {
        ObjectOf(*e.a);
        MValue v;
        Guard(e.line, [&] { v = FromHost(host.GetProperty(e.text)); });
        return v;
      }
      case ModuleExpr::Kind::Method: {
        ObjectOf(*e.a);
        std::vector<Value> args;
        for (const auto& a : e.args) args.push_back(a ? ToHost(Eval(*a)) : Value::Empty());
        MValue v;
        Guard(e.line, [&] { v = FromHost(host.CallMethod(e.text, args, wantValue)); });
        // Values the component wrote back reach the variables passed.
        for (size_t i = 0; i < e.args.size() && i < args.size(); ++i) {
          if (e.args[i] && e.args[i]->kind == ModuleExpr::Kind::Name) {
            if (Slot* s = Find(e.args[i]->text)) **s = FromHost(args[i]);
          }
        }
        return v;
      }
      case ModuleExpr::Kind::Call: return CallNamed(e, wantValue);
      case ModuleExpr::Kind::Unary: {
        const MValue a = Eval(*e.a);
        if (e.text == "-") return MValue::Num(-NumberOf(a));
        return MValue::Num(Truth(a) ? 0 : 1);
      }
      case ModuleExpr::Kind::Choice: return Truth(Eval(*e.a)) ? Eval(*e.b) : Eval(*e.c);
      case ModuleExpr::Kind::Binary: return Binary(e);
    }
    return MValue();
  }

  MValue Binary(const ModuleExpr& e) {
    const std::string& op = e.text;
    if (op == "и") return MValue::Num(Truth(Eval(*e.a)) && Truth(Eval(*e.b)) ? 1 : 0);
    if (op == "или") return MValue::Num(Truth(Eval(*e.a)) || Truth(Eval(*e.b)) ? 1 : 0);
    const MValue a = Eval(*e.a);
    const MValue b = Eval(*e.b);
    // The left value's type decides, as in 1C: "N" + 5 is "N5", 5 + "3" is 8.
    const bool text = a.kind == MValue::Kind::Text || (a.kind == MValue::Kind::Empty && b.kind == MValue::Kind::Text);
    if (op == "+") return text ? MValue::Str(TextOf(a) + TextOf(b)) : MValue::Num(NumberOf(a) + NumberOf(b));
    if (op == "-") return MValue::Num(NumberOf(a) - NumberOf(b));
    if (op == "*") return MValue::Num(NumberOf(a) * NumberOf(b));
    if (op == "/" || op == "%") {
      if (NumberOf(b) == 0) throw ModuleRaised("Деление на 0");
      if (op == "/") return MValue::Num(NumberOf(a) / NumberOf(b));
      return MValue::Num(std::fmod(NumberOf(a), NumberOf(b)));
    }
    int cmp;
    if (text) {
      const std::string x = TextOf(a), y = TextOf(b);
      cmp = x < y ? -1 : x > y ? 1 : 0;
    } else {
      const double x = NumberOf(a), y = NumberOf(b);
      cmp = x < y ? -1 : x > y ? 1 : 0;
    }
    bool r = false;
    if (op == "=") r = cmp == 0;
    else if (op == "<>") r = cmp != 0;
    else if (op == "<") r = cmp < 0;
    else if (op == ">") r = cmp > 0;
    else if (op == "<=") r = cmp <= 0;
    else if (op == ">=") r = cmp >= 0;
    return MValue::Num(r ? 1 : 0);
  }

  // ---- procedures and built-ins ------------------------------------------------
  MValue CallNamed(const ModuleExpr& e, bool wantValue) {
    auto it = procedures.find(FoldName(e.text));
    if (it != procedures.end()) return CallProcedure(*it->second, e, wantValue);
    return BuiltIn(e);
  }

  MValue CallProcedure(const ModuleProcedure& p, const ModuleExpr& call, bool wantValue) {
    if (call.args.size() > p.params.size())
      throw ModuleRaised("Слишком много фактических параметров (" + p.name + ")");
    if (wantValue && !p.function) Fail(call.line, "the procedure " + p.name + " gives no value (a Функция does)");
    if (++depth > 200) Fail(call.line, "calls nested deeper than 200 (a procedure that calls itself for ever?)");
    std::map<std::string, Slot> locals;
    for (size_t i = 0; i < p.params.size(); ++i) {
      const ModuleParam& param = p.params[i];
      const ModuleExpr* arg = i < call.args.size() ? call.args[i].get() : nullptr;
      Slot slot;
      if (arg && arg->kind == ModuleExpr::Kind::Name && !param.byValue) {
        // By reference: the caller's variable itself.
        if (Slot* s = Find(arg->text)) slot = *s;
      }
      if (!slot) {
        slot = std::make_shared<MValue>(arg ? Eval(*arg) : param.fallback ? Eval(*param.fallback) : MValue());
      }
      locals[FoldName(param.name)] = slot;
    }
    frames.push_back(&locals);
    returned = MValue();
    try {
      RunBlock(p.body);
    } catch (...) {
      frames.pop_back();
      --depth;
      throw;
    }
    frames.pop_back();
    --depth;
    MValue r = returned;
    returned = MValue();
    return r;
  }

  MValue Arg(const ModuleExpr& e, size_t i) {
    return i < e.args.size() && e.args[i] ? Eval(*e.args[i]) : MValue();
  }
  bool Given(const ModuleExpr& e, size_t i) const { return i < e.args.size() && e.args[i]; }

  MValue BuiltIn(const ModuleExpr& e) {
    using Fn = std::function<MValue(Impl&, const ModuleExpr&)>;
    static const std::map<std::string, Fn> table = [] {
      std::map<std::string, Fn> m;
      auto add = [&m](const char* ru, const char* en, Fn f) {
        m[FoldName(ru)] = f;
        m[FoldName(en)] = f;
      };
      add("Сообщить", "Message", [](Impl& r, const ModuleExpr& e) {
        r.host.Message(TextOf(r.Arg(e, 0)));
        return MValue();
      });
      add("Предупреждение", "DoMessageBox", [](Impl& r, const ModuleExpr& e) {
        r.host.Warning(TextOf(r.Arg(e, 0)));
        return MValue();
      });
      add("Состояние", "Status", [](Impl& r, const ModuleExpr& e) {
        r.host.Status(TextOf(r.Arg(e, 0)));
        return MValue();
      });
      add("Строка", "String", [](Impl& r, const ModuleExpr& e) { return MValue::Str(TextOf(r.Arg(e, 0))); });
      add("Число", "Number", [](Impl& r, const ModuleExpr& e) { return MValue::Num(NumberOf(r.Arg(e, 0))); });
      add("СтрДлина", "StrLen", [](Impl& r, const ModuleExpr& e) {
        return MValue::Num(double(Characters(TextOf(r.Arg(e, 0))).size()));
      });
      add("Найти", "Find", [](Impl& r, const ModuleExpr& e) {
        const std::string s = TextOf(r.Arg(e, 0)), sub = TextOf(r.Arg(e, 1));
        const size_t at = s.find(sub);
        return MValue::Num(at == std::string::npos ? 0 : double(Characters(s.substr(0, at)).size() + 1));
      });
      add("Сред", "Mid", [](Impl& r, const ModuleExpr& e) {
        const std::vector<std::string> c = Characters(TextOf(r.Arg(e, 0)));
        const double from = NumberOf(r.Arg(e, 1));
        const size_t start = from < 1 ? 0 : size_t(from) - 1;
        const size_t count = r.Given(e, 2) ? size_t(std::max(0.0, NumberOf(r.Arg(e, 2)))) : c.size();
        return MValue::Str(Join(c, start, count));
      });
      add("Лев", "Left", [](Impl& r, const ModuleExpr& e) {
        const std::vector<std::string> c = Characters(TextOf(r.Arg(e, 0)));
        return MValue::Str(Join(c, 0, size_t(std::max(0.0, NumberOf(r.Arg(e, 1))))));
      });
      add("Прав", "Right", [](Impl& r, const ModuleExpr& e) {
        const std::vector<std::string> c = Characters(TextOf(r.Arg(e, 0)));
        const size_t n = std::min(c.size(), size_t(std::max(0.0, NumberOf(r.Arg(e, 1)))));
        return MValue::Str(Join(c, c.size() - n, n));
      });
      add("СокрЛП", "TrimAll", [](Impl& r, const ModuleExpr& e) { return MValue::Str(Trim(TextOf(r.Arg(e, 0)), true, true)); });
      add("СокрЛ", "TrimL", [](Impl& r, const ModuleExpr& e) { return MValue::Str(Trim(TextOf(r.Arg(e, 0)), true, false)); });
      add("СокрП", "TrimR", [](Impl& r, const ModuleExpr& e) { return MValue::Str(Trim(TextOf(r.Arg(e, 0)), false, true)); });
      add("ВРег", "Upper", [](Impl& r, const ModuleExpr& e) { return MValue::Str(Upper(TextOf(r.Arg(e, 0)))); });
      add("НРег", "Lower", [](Impl& r, const ModuleExpr& e) { return MValue::Str(FoldName(TextOf(r.Arg(e, 0)))); });
      add("ПустаяСтрока", "EmptyStr", [](Impl& r, const ModuleExpr& e) {
        return MValue::Num(Trim(TextOf(r.Arg(e, 0)), true, true).empty() ? 1 : 0);
      });
      add("СтрЗаменить", "StrReplace", [](Impl& r, const ModuleExpr& e) {
        std::string s = TextOf(r.Arg(e, 0));
        const std::string from = TextOf(r.Arg(e, 1)), to = TextOf(r.Arg(e, 2));
        if (from.empty()) return MValue::Str(s);
        std::string out;
        for (size_t i = 0;;) {
          const size_t at = s.find(from, i);
          if (at == std::string::npos) {
            out += s.substr(i);
            break;
          }
          out += s.substr(i, at - i) + to;
          i = at + from.size();
        }
        return MValue::Str(out);
      });
      add("СтрЧислоСтрок", "StrLineCount", [](Impl& r, const ModuleExpr& e) {
        const std::string s = TextOf(r.Arg(e, 0));
        return MValue::Num(s.empty() ? 0 : double(Lines(s).size()));
      });
      add("СтрПолучитьСтроку", "StrGetLine", [](Impl& r, const ModuleExpr& e) {
        const std::vector<std::string> lines = Lines(TextOf(r.Arg(e, 0)));
        const double n = NumberOf(r.Arg(e, 1));
        return n >= 1 && n <= double(lines.size()) ? MValue::Str(lines[size_t(n) - 1]) : MValue::Str("");
      });
      add("СтрЧислоВхождений", "StrCountOccur", [](Impl& r, const ModuleExpr& e) {
        const std::string s = TextOf(r.Arg(e, 0)), sub = TextOf(r.Arg(e, 1));
        double n = 0;
        for (size_t at = sub.empty() ? std::string::npos : s.find(sub); at != std::string::npos; at = s.find(sub, at + sub.size()))
          ++n;
        return MValue::Num(n);
      });
      add("Цел", "Int", [](Impl& r, const ModuleExpr& e) { return MValue::Num(std::trunc(NumberOf(r.Arg(e, 0)))); });
      add("Окр", "Round", [](Impl& r, const ModuleExpr& e) {
        const double scale = std::pow(10.0, r.Given(e, 1) ? NumberOf(r.Arg(e, 1)) : 0);
        return MValue::Num(std::round(NumberOf(r.Arg(e, 0)) * scale) / scale);
      });
      add("Символ", "Chr", [](Impl& r, const ModuleExpr& e) {
        const unsigned code = unsigned(NumberOf(r.Arg(e, 0)));
        std::string s;
        if (code < 0x80) s += char(code);
        else if (code < 0x800) s += std::string{char(0xC0 | (code >> 6)), char(0x80 | (code & 0x3F))};
        else s += std::string{char(0xE0 | (code >> 12)), char(0x80 | ((code >> 6) & 0x3F)), char(0x80 | (code & 0x3F))};
        return MValue::Str(s);
      });
      add("ОписаниеОшибки", "ErrorDescription", [](Impl& r, const ModuleExpr&) { return MValue::Str(r.lastError); });
      add("ЗагрузитьВнешнююКомпоненту", "LoadAddIn", [](Impl& r, const ModuleExpr& e) {
        bool loaded = false;
        r.Guard(e.line, [&] { loaded = r.host.LoadComponent(TextOf(r.Arg(e, 0))); });
        return MValue::Num(loaded ? 1 : 0);
      });
      add("СоздатьОбъект", "CreateObject", [](Impl& r, const ModuleExpr& e) {
        const std::string name = TextOf(r.Arg(e, 0));
        if (FoldName(name).rfind("addin.", 0) != 0)
          r.Fail(e.line, "not supported by this host: СоздатьОбъект(\"" + name + "\") (only AddIn objects)");
        r.Guard(e.line, [&] { r.host.CreateComponent(name); });
        return MValue::Component();
      });
      add("ОбработкаОжидания", "IdleProcessing", [](Impl& r, const ModuleExpr& e) {
        r.idleProcedure = TextOf(r.Arg(e, 0));
        const double seconds = r.Given(e, 1) ? NumberOf(r.Arg(e, 1)) : 1;
        r.idleMs = unsigned(std::max(0.0, seconds) * 1000);
        if (!r.idleProcedure.empty() && r.procedures.find(FoldName(r.idleProcedure)) == r.procedures.end())
          throw ModuleRaised("Процедура не обнаружена (" + r.idleProcedure + ")");
        return MValue();
      });
      add("ТекущаяДата", "CurDate", [](Impl&, const ModuleExpr&) {
        const std::time_t now = std::time(nullptr);
        std::tm tm{};
#ifdef _WIN32
        localtime_s(&tm, &now);
#else
        localtime_r(&now, &tm);
#endif
        char buf[16];
        std::strftime(buf, sizeof buf, "%d.%m.%y", &tm);
        return MValue::Str(buf);
      });
      return m;
    }();
    const auto it = table.find(FoldName(e.text));
    if (it == table.end()) Fail(e.line, "not supported by this host: the function or procedure " + e.text);
    return it->second(*this, e);
  }

  void RunProcedureByName(const std::string& name, int line) {
    auto it = procedures.find(FoldName(name));
    if (it == procedures.end()) Fail(line, "the module has no procedure " + name);
    ModuleExpr call;
    call.kind = ModuleExpr::Kind::Call;
    call.line = it->second->line;
    call.text = name;
    CallProcedure(*it->second, call, false);
  }

  void Top(const std::function<void()>& step) {
    try {
      step();
    } catch (const ModuleRaised& e) {
      Fail(line, std::string("an uncaught error: ") + e.what());
    }
  }
};

ModuleRunner::ModuleRunner(const Module& module, ModuleHost& host, ModuleRunLimits limits)
    : impl_(new Impl(module, host, limits)) {
  for (const std::string& v : module.variables) impl_->globals[FoldName(v)] = std::make_shared<MValue>();
}

ModuleRunner::~ModuleRunner() = default;

void ModuleRunner::SetVariable(const std::string& name, const Value& value) {
  impl_->globals[FoldName(name)] = std::make_shared<MValue>(FromHost(value));
}

void ModuleRunner::Run(const std::string& procedure) {
  Impl& r = *impl_;
  r.Top([&] { r.RunBlock(r.module.body); });
  if (!procedure.empty()) r.Top([&] { r.RunProcedureByName(procedure, 1); });
  // The form's idle handler runs while it is set, as the host calls it
  // between the user's actions.
  while (!r.idleProcedure.empty()) {
    r.CheckTime(0);
    r.host.Idle(std::min(r.idleMs, r.limits.idleTickMs));
    const std::string name = r.idleProcedure;
    r.Top([&] { r.RunProcedureByName(name, 0); });
  }
}

}  // namespace v7host
