#include "tools/v7host/core/module_text.h"

#include <cstdlib>
#include <map>

namespace v7host {

ModuleError::ModuleError(const std::string& source, int line_, const std::string& text)
    : std::runtime_error("module " + source + " line " + std::to_string(line_) + ": " + text), line(line_) {}

std::string FoldName(const std::string& name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c >= 'A' && c <= 'Z') {
      out += char(c - 'A' + 'a');
    } else if (c == 0xD0 && i + 1 < name.size()) {
      const unsigned char d = static_cast<unsigned char>(name[++i]);
      if (d >= 0x90 && d <= 0x9F) {  // А-П -> а-п
        out += char(0xD0);
        out += char(d + 0x20);
      } else if (d >= 0xA0 && d <= 0xAF) {  // Р-Я -> р-я
        out += char(0xD1);
        out += char(d - 0x20);
      } else if (d == 0x81) {  // Ё -> ё
        out += char(0xD1);
        out += char(0x91);
      } else {
        out += char(c);
        out += char(d);
      }
    } else {
      out += char(c);
    }
  }
  return out;
}

namespace {

enum class Tok { End, Name, Number, Text, Punct };

struct Token {
  Tok kind = Tok::End;
  std::string text;  // Name: as written; Punct: the sign; Text: the value
  std::string folded;  // Name: FoldName(text)
  double number = 0;
  int line = 0;
};

bool NameByte(unsigned char c) { return c == '_' || std::isalnum(c) || c >= 0x80; }

std::vector<Token> Tokenize(const std::string& s, const std::string& source) {
  std::vector<Token> out;
  int line = 1;
  size_t i = 0;
  // A UTF-8 byte order mark is not part of the text.
  if (s.compare(0, 3, "\xEF\xBB\xBF") == 0) i = 3;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\n') {
      ++line;
      ++i;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
      while (i < s.size() && s[i] != '\n') ++i;
      continue;
    }
    Token t;
    t.line = line;
    if (c == '"') {
      // "" inside is one quotation mark; a text may run over several lines.
      t.kind = Tok::Text;
      ++i;
      for (;;) {
        if (i >= s.size()) throw ModuleError(source, t.line, "a text without its closing quotation mark");
        if (s[i] == '"') {
          if (i + 1 < s.size() && s[i + 1] == '"') {
            t.text += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        if (s[i] == '\n') ++line;
        if (s[i] != '\r') t.text += s[i];
        ++i;
      }
    } else if (std::isdigit(c)) {
      t.kind = Tok::Number;
      size_t j = i;
      while (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) || s[j] == '.')) ++j;
      t.text = s.substr(i, j - i);
      t.number = std::strtod(t.text.c_str(), nullptr);
      i = j;
    } else if (NameByte(c)) {
      t.kind = Tok::Name;
      size_t j = i;
      while (j < s.size() && NameByte(static_cast<unsigned char>(s[j]))) ++j;
      t.text = s.substr(i, j - i);
      t.folded = FoldName(t.text);
      i = j;
    } else {
      t.kind = Tok::Punct;
      const std::string two = s.substr(i, 2);
      if (two == "<>" || two == "<=" || two == ">=") {
        t.text = two;
        i += 2;
      } else if (std::string("()[],;.=<>+-*/%?").find(char(c)) != std::string::npos) {
        t.text = std::string(1, char(c));
        ++i;
      } else {
        const std::string what = c == '\'' ? "a date literal" : c == '~' ? "a label" : c == '#' ? "a preprocessor line"
                                                                                           : "the character '" + std::string(1, char(c)) + "'";
        throw ModuleError(source, line, "not supported by this host: " + what);
      }
    }
    out.push_back(std::move(t));
  }
  Token end;
  end.line = line;
  out.push_back(end);
  return out;
}

// Keywords by their meaning; each has a Russian and an English spelling.
enum class Kw {
  None, Var, Procedure, EndProcedure, Function, EndFunction, Val, Export, If, Then, ElsIf, Else, EndIf,
  While, Do, EndDo, For, To, Break, Continue, Return, And, Or, Not, Try, Except, EndTry, Goto, Forward
};

Kw KeywordOf(const Token& t) {
  static const std::map<std::string, Kw> words = [] {
    std::map<std::string, Kw> m;
    const struct { const char* ru; const char* en; Kw kw; } table[] = {
        {"Перем", "Var", Kw::Var}, {"Процедура", "Procedure", Kw::Procedure},
        {"КонецПроцедуры", "EndProcedure", Kw::EndProcedure}, {"Функция", "Function", Kw::Function},
        {"КонецФункции", "EndFunction", Kw::EndFunction}, {"Знач", "Val", Kw::Val},
        {"Экспорт", "Export", Kw::Export}, {"Если", "If", Kw::If}, {"Тогда", "Then", Kw::Then},
        {"ИначеЕсли", "ElsIf", Kw::ElsIf}, {"Иначе", "Else", Kw::Else}, {"КонецЕсли", "EndIf", Kw::EndIf},
        {"Пока", "While", Kw::While}, {"Цикл", "Do", Kw::Do}, {"КонецЦикла", "EndDo", Kw::EndDo},
        {"Для", "For", Kw::For}, {"По", "To", Kw::To}, {"Прервать", "Break", Kw::Break},
        {"Продолжить", "Continue", Kw::Continue}, {"Возврат", "Return", Kw::Return}, {"И", "And", Kw::And},
        {"ИЛИ", "Or", Kw::Or}, {"НЕ", "Not", Kw::Not}, {"Попытка", "Try", Kw::Try},
        {"Исключение", "Except", Kw::Except}, {"КонецПопытки", "EndTry", Kw::EndTry},
        {"Перейти", "Goto", Kw::Goto}, {"Далее", "Forward", Kw::Forward},
    };
    for (const auto& w : table) {
      m[FoldName(w.ru)] = w.kw;
      m[FoldName(w.en)] = w.kw;
    }
    return m;
  }();
  if (t.kind != Tok::Name) return Kw::None;
  const auto it = words.find(t.folded);
  return it == words.end() ? Kw::None : it->second;
}

class Parser {
 public:
  Parser(std::vector<Token> tokens, std::string source) : t_(std::move(tokens)), source_(std::move(source)) {}

  Module ParseWhole() {
    Module m;
    m.source = source_;
    // The module's variables, then its procedures, then the main program.
    while (KwOf(Peek()) == Kw::Var) {
      ++p_;
      for (const std::string& n : NameList()) m.variables.push_back(n);
    }
    while (KwOf(Peek()) == Kw::Procedure || KwOf(Peek()) == Kw::Function) m.procedures.push_back(ProcedureDef());
    m.body = Block({});
    if (Peek().kind != Tok::End) Fail(Peek(), "unexpected " + Describe(Peek()));
    return m;
  }

 private:
  const Token& Peek(size_t ahead = 0) const { return t_[std::min(p_ + ahead, t_.size() - 1)]; }
  Kw KwOf(const Token& t) const { return KeywordOf(t); }
  bool IsPunct(const Token& t, const char* sign) const { return t.kind == Tok::Punct && t.text == sign; }

  [[noreturn]] void Fail(const Token& at, const std::string& text) const { throw ModuleError(source_, at.line, text); }

  std::string Describe(const Token& t) const {
    switch (t.kind) {
      case Tok::End: return "end of the module";
      case Tok::Text: return "text \"" + t.text + "\"";
      default: return "'" + t.text + "'";
    }
  }

  void ExpectPunct(const char* sign) {
    if (!IsPunct(Peek(), sign)) Fail(Peek(), std::string("'") + sign + "' expected, not " + Describe(Peek()));
    ++p_;
  }
  void ExpectKeyword(Kw kw, const char* spelling) {
    if (KwOf(Peek()) != kw) Fail(Peek(), std::string("'") + spelling + "' expected, not " + Describe(Peek()));
    ++p_;
  }
  std::string Name() {
    const Token& t = Peek();
    if (t.kind != Tok::Name || KwOf(t) != Kw::None) Fail(t, "a name expected, not " + Describe(t));
    ++p_;
    return t.text;
  }
  // name [Экспорт], ... ;
  std::vector<std::string> NameList() {
    std::vector<std::string> names;
    for (;;) {
      names.push_back(Name());
      if (KwOf(Peek()) == Kw::Export) ++p_;
      if (!IsPunct(Peek(), ",")) break;
      ++p_;
    }
    ExpectPunct(";");
    return names;
  }

  ModuleProcedure ProcedureDef() {
    ModuleProcedure proc;
    proc.function = KwOf(Peek()) == Kw::Function;
    proc.line = Peek().line;
    ++p_;
    proc.name = Name();
    ExpectPunct("(");
    while (!IsPunct(Peek(), ")")) {
      ModuleParam param;
      if (KwOf(Peek()) == Kw::Val) {
        param.byValue = true;
        ++p_;
      }
      param.name = Name();
      if (IsPunct(Peek(), "=")) {
        ++p_;
        param.fallback = Expression();
      }
      proc.params.push_back(std::move(param));
      if (!IsPunct(Peek(), ",")) break;
      ++p_;
    }
    ExpectPunct(")");
    if (KwOf(Peek()) == Kw::Export) ++p_;
    if (KwOf(Peek()) == Kw::Forward) Fail(Peek(), "not supported by this host: a forward declaration (Далее)");
    const Kw end = proc.function ? Kw::EndFunction : Kw::EndProcedure;
    proc.body = Block({end});
    ExpectKeyword(end, proc.function ? "КонецФункции" : "КонецПроцедуры");
    return proc;
  }

  // Statements up to one of the closing keywords (not taken).
  ModuleBlock Block(std::initializer_list<Kw> closers) {
    ModuleBlock block;
    for (;;) {
      const Token& t = Peek();
      if (t.kind == Tok::End) return block;
      for (Kw k : closers)
        if (KwOf(t) == k) return block;
      if (IsPunct(t, ";")) {  // an empty statement
        ++p_;
        continue;
      }
      block.push_back(Statement());
      // A statement ends with ';', which may be left out before a closing keyword.
      if (IsPunct(Peek(), ";")) {
        ++p_;
        continue;
      }
      bool closing = Peek().kind == Tok::End;
      for (Kw k : closers) closing = closing || KwOf(Peek()) == k;
      if (!closing) Fail(Peek(), "';' expected, not " + Describe(Peek()));
    }
  }

  std::unique_ptr<ModuleStmt> Statement() {
    auto s = std::make_unique<ModuleStmt>();
    const Token& t = Peek();
    s->line = t.line;
    switch (KwOf(t)) {
      case Kw::Var:
        ++p_;
        s->kind = ModuleStmt::Kind::Var;
        for (;;) {
          s->names.push_back(Name());
          if (!IsPunct(Peek(), ",")) break;
          ++p_;
        }
        return s;
      case Kw::If: {
        ++p_;
        s->kind = ModuleStmt::Kind::If;
        s->conditions.push_back(Expression());
        ExpectKeyword(Kw::Then, "Тогда");
        s->blocks.push_back(Block({Kw::ElsIf, Kw::Else, Kw::EndIf}));
        while (KwOf(Peek()) == Kw::ElsIf) {
          ++p_;
          s->conditions.push_back(Expression());
          ExpectKeyword(Kw::Then, "Тогда");
          s->blocks.push_back(Block({Kw::ElsIf, Kw::Else, Kw::EndIf}));
        }
        if (KwOf(Peek()) == Kw::Else) {
          ++p_;
          s->blocks.push_back(Block({Kw::EndIf}));
        }
        ExpectKeyword(Kw::EndIf, "КонецЕсли");
        return s;
      }
      case Kw::While:
        ++p_;
        s->kind = ModuleStmt::Kind::While;
        s->value = Expression();
        ExpectKeyword(Kw::Do, "Цикл");
        s->blocks.push_back(Block({Kw::EndDo}));
        ExpectKeyword(Kw::EndDo, "КонецЦикла");
        return s;
      case Kw::For:
        ++p_;
        s->kind = ModuleStmt::Kind::For;
        s->variable = Name();
        ExpectPunct("=");
        s->value = Expression();
        ExpectKeyword(Kw::To, "По");
        s->limit = Expression();
        ExpectKeyword(Kw::Do, "Цикл");
        s->blocks.push_back(Block({Kw::EndDo}));
        ExpectKeyword(Kw::EndDo, "КонецЦикла");
        return s;
      case Kw::Try:
        ++p_;
        s->kind = ModuleStmt::Kind::Try;
        s->blocks.push_back(Block({Kw::Except}));
        ExpectKeyword(Kw::Except, "Исключение");
        s->blocks.push_back(Block({Kw::EndTry}));
        ExpectKeyword(Kw::EndTry, "КонецПопытки");
        return s;
      case Kw::Break:
        ++p_;
        s->kind = ModuleStmt::Kind::Break;
        return s;
      case Kw::Continue:
        ++p_;
        s->kind = ModuleStmt::Kind::Continue;
        return s;
      case Kw::Return:
        ++p_;
        s->kind = ModuleStmt::Kind::Return;
        if (!IsPunct(Peek(), ";") && KwOf(Peek()) == Kw::None && Peek().kind != Tok::End) s->value = Expression();
        return s;
      case Kw::None:
        break;
      default:
        Fail(t, (KwOf(t) == Kw::Goto ? std::string("not supported by this host: ") : std::string("unexpected ")) +
                    Describe(t));
    }
    // An assignment or a call.
    ModuleExprPtr left = Postfix();
    if (IsPunct(Peek(), "=")) {
      if (left->kind != ModuleExpr::Kind::Name && left->kind != ModuleExpr::Kind::Member)
        Fail(Peek(), "only a variable or a property can be assigned");
      ++p_;
      s->kind = ModuleStmt::Kind::Assign;
      s->target = std::move(left);
      s->value = Expression();
      return s;
    }
    if (left->kind != ModuleExpr::Kind::Call && left->kind != ModuleExpr::Kind::Method)
      Fail(Peek(), "a call or an assignment expected, not " + Describe(Peek()));
    s->kind = ModuleStmt::Kind::Call;
    s->value = std::move(left);
    return s;
  }

  ModuleExprPtr Make(ModuleExpr::Kind kind, int line) {
    auto e = std::make_unique<ModuleExpr>();
    e->kind = kind;
    e->line = line;
    return e;
  }
  ModuleExprPtr MakeBinary(std::string op, ModuleExprPtr a, ModuleExprPtr b, int line) {
    auto e = Make(ModuleExpr::Kind::Binary, line);
    e->text = std::move(op);
    e->a = std::move(a);
    e->b = std::move(b);
    return e;
  }

  // или < и < не < comparisons < + - < * / % < unary -
  //
  // One left-associative level: operands of the next level joined by the
  // operators `opOf` names (the operator's text, or empty for no operator).
  template <typename OpOf>
  ModuleExprPtr LeftAssociative(ModuleExprPtr (Parser::*next)(), OpOf opOf) {
    ModuleExprPtr e = (this->*next)();
    for (std::string op = opOf(Peek()); !op.empty(); op = opOf(Peek())) {
      const int line = Peek().line;
      ++p_;
      e = MakeBinary(op, std::move(e), (this->*next)(), line);
    }
    return e;
  }
  std::string PunctIn(const Token& t, std::initializer_list<const char*> signs) const {
    for (const char* sign : signs)
      if (IsPunct(t, sign)) return sign;
    return "";
  }
  ModuleExprPtr Expression() {
    return LeftAssociative(&Parser::AndExpr, [this](const Token& t) { return KwOf(t) == Kw::Or ? "или" : ""; });
  }
  ModuleExprPtr AndExpr() {
    return LeftAssociative(&Parser::NotExpr, [this](const Token& t) { return KwOf(t) == Kw::And ? "и" : ""; });
  }
  ModuleExprPtr NotExpr() {
    if (KwOf(Peek()) == Kw::Not) {
      auto e = Make(ModuleExpr::Kind::Unary, Peek().line);
      ++p_;
      e->text = "не";
      e->a = NotExpr();
      return e;
    }
    return Comparison();
  }
  ModuleExprPtr Comparison() {
    ModuleExprPtr e = Sum();
    for (const char* op : {"=", "<>", "<", ">", "<=", ">="}) {
      if (IsPunct(Peek(), op)) {
        const int line = Peek().line;
        ++p_;
        return MakeBinary(op, std::move(e), Sum(), line);
      }
    }
    return e;
  }
  ModuleExprPtr Sum() {
    return LeftAssociative(&Parser::Product, [this](const Token& t) { return PunctIn(t, {"+", "-"}); });
  }
  ModuleExprPtr Product() {
    return LeftAssociative(&Parser::Unary, [this](const Token& t) { return PunctIn(t, {"*", "/", "%"}); });
  }
  ModuleExprPtr Unary() {
    if (IsPunct(Peek(), "-") || IsPunct(Peek(), "+")) {
      const Token& op = Peek();
      ++p_;
      if (op.text == "+") return Unary();
      auto e = Make(ModuleExpr::Kind::Unary, op.line);
      e->text = "-";
      e->a = Unary();
      return e;
    }
    return Postfix();
  }

  std::vector<ModuleExprPtr> Arguments() {
    std::vector<ModuleExprPtr> args;
    ExpectPunct("(");
    if (IsPunct(Peek(), ")")) {
      ++p_;
      return args;
    }
    for (;;) {
      if (IsPunct(Peek(), ",") || IsPunct(Peek(), ")")) args.push_back(nullptr);  // left out
      else args.push_back(Expression());
      if (IsPunct(Peek(), ")")) {
        ++p_;
        return args;
      }
      ExpectPunct(",");
    }
  }

  ModuleExprPtr Postfix() {
    ModuleExprPtr e = Primary();
    while (IsPunct(Peek(), ".")) {
      ++p_;
      const int line = Peek().line;
      std::string name = Name();
      ModuleExprPtr m = Make(IsPunct(Peek(), "(") ? ModuleExpr::Kind::Method : ModuleExpr::Kind::Member, line);
      m->text = std::move(name);
      m->a = std::move(e);
      if (m->kind == ModuleExpr::Kind::Method) m->args = Arguments();
      e = std::move(m);
    }
    if (IsPunct(Peek(), "[")) Fail(Peek(), "not supported by this host: an index ([])");
    return e;
  }

  ModuleExprPtr Primary() {
    const Token& t = Peek();
    if (t.kind == Tok::Number) {
      ++p_;
      auto e = Make(ModuleExpr::Kind::Number, t.line);
      e->number = t.number;
      return e;
    }
    if (t.kind == Tok::Text) {
      ++p_;
      auto e = Make(ModuleExpr::Kind::Text, t.line);
      e->text = t.text;
      return e;
    }
    if (IsPunct(t, "(")) {
      ++p_;
      ModuleExprPtr e = Expression();
      ExpectPunct(")");
      return e;
    }
    if (IsPunct(t, "?")) {
      ++p_;
      auto e = Make(ModuleExpr::Kind::Choice, t.line);
      std::vector<ModuleExprPtr> args = Arguments();
      if (args.size() != 3 || !args[0] || !args[1] || !args[2]) Fail(t, "?(condition, value, value) takes three values");
      e->a = std::move(args[0]);
      e->b = std::move(args[1]);
      e->c = std::move(args[2]);
      return e;
    }
    if (t.kind == Tok::Name && KwOf(t) == Kw::None) {
      ++p_;
      auto e = Make(IsPunct(Peek(), "(") ? ModuleExpr::Kind::Call : ModuleExpr::Kind::Name, t.line);
      e->text = t.text;
      if (e->kind == ModuleExpr::Kind::Call) e->args = Arguments();
      return e;
    }
    Fail(t, "a value expected, not " + Describe(t));
  }

  std::vector<Token> t_;
  std::string source_;
  size_t p_ = 0;
};

}  // namespace

Module ParseModule(const std::string& text, const std::string& source) {
  return Parser(Tokenize(text, source), source).ParseWhole();
}

}  // namespace v7host
