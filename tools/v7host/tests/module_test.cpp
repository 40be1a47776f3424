// The 1C 7.7 module runner of the stand-in host: what it runs gives the
// values 1C gives, and what it cannot run stops with the line and the
// construct.
#include <gtest/gtest.h>

#include <map>

#include "tools/v7host/core/module_run.h"

namespace v7host {
namespace {

// Records the messages; the object has one property and two methods.
class FakeHost : public ModuleHost {
 public:
  // The comparison is exact, so a script has to spell the name this way to get the 1 that the
  // component case tests for.
  bool LoadComponent(const std::string& name) override { return name == "arkburn.dll"; }
  void CreateComponent(const std::string& progId) override {
    if (progId != "AddIn.arkburn") throw ModuleRaised("Тип объекта не найден (" + progId + ")");
  }
  Value GetProperty(const std::string& name) override {
    // Reading counts busy down before comparing: from 3 the reads see 2, 1 and 0, so the first two
    // give true and the third false. Both names go through FoldName here, while CallMethod
    // compares names exactly as spelled.
    if (FoldName(name) == FoldName("ЗаписьСейчас")) return Value::Bool(--busy > 0);
    throw ModuleRaised("Поле агрегатного объекта не обнаружено (" + name + ")");
  }
  void SetProperty(const std::string& name, const Value& value) override { set[name] = value.Describe(); }
  Value CallMethod(const std::string& name, std::vector<Value>& args, bool) override {
    if (name == "ЗаписиСкорость") {  // an out parameter, as WriteSpeed has
      // Writing into args is how the value gets back to the script: the component case expects Кол
      // to hold 3 after the call. at() throws when the script passed no argument.
      args.at(0) = Value::Int(3);
      return Value::Str("8x");
    }
    if (name == "Позиция") return Value::Int(42);
    // The name goes into the text as received, and the component case expects НетТакого back
    // letter for letter.
    throw ModuleRaised("Метод агрегатного объекта не обнаружен (" + name + ")");
  }
  void Message(const std::string& text) override { said += text + "\n"; }
  // Messages and warnings share said, so the mark is what tells them apart in the expected text.
  void Warning(const std::string& text) override { said += "!" + text + "\n"; }
  void Status(const std::string&) override {}
  // Returns at once instead of waiting, so the idle test does not spend the handler's interval in
  // real time.
  void Idle(unsigned) override { ++idles; }

  std::string said;
  std::map<std::string, std::string> set;
  int busy = 3;
  int idles = 0;
};

// Returns what the host has said so far. said is not cleared here, so a host used for two runs
// would give the first run's text again. An empty procedure name runs the module's own statements;
// the idle test names a procedure to start from instead. Errors from parsing or running pass
// through to the caller.
std::string RunModule(const std::string& text, FakeHost& host, const std::string& procedure = "") {
  const Module m = ParseModule(text, "t.1s");
  ModuleRunner runner(m, host);
  runner.Run(procedure);
  return host.said;
}

TEST(ModuleRunner, RunsTheLanguageAsTheHostDoes) {
  // The left operand decides what + does: "Н" + 5 joins to Н5, while 5 + "3" adds to 8. The
  // remainder keeps the dividend's sign, so -6 % 4 is -2. Прервать leaves the loop variable at 4,
  // which the last Сообщить prints. Окр takes 2.345 to 2.35, joined to the text 7 as 72.35. In П
  // the omitted В is 7, А comes back as 2 and Б, declared Знач, stays 1; with Ф(21) = 42 that
  // prints 2142. Кол is read after the call has set it, hence 8x 3.
  const struct { const char* module; const char* said; } cases[] = {
      {"Сообщить(\"Н\" + 5); Сообщить(5 + \"3\"); Сообщить(7 / 2); Сообщить(-(2 * 3) % 4);", "Н5\n8\n3.5\n-2\n"},
      {"Если 1 > 2 Тогда Сообщить(1); ИначеЕсли 2 = 2 И НЕ 0 Тогда Сообщить(2) Иначе Сообщить(3) КонецЕсли;", "2\n"},
      {"Для Н = 1 По 5 Цикл Если Н = 2 Тогда Продолжить; КонецЕсли; Если Н = 4 Тогда Прервать; КонецЕсли; "
       "Сообщить(Н); КонецЦикла; Сообщить(Н);",
       "1\n3\n4\n"},
      {"Н = 0; Пока Н < 3 Цикл Н = Н + 1; КонецЦикла; Сообщить(?(Н = 3, \"три\", \"нет\"));", "три\n"},
      {"Т = \"Раз\" + Символ(13) + Символ(10) + \"Два\"; Сообщить(СтрЧислоСтрок(Т)); Сообщить(СтрПолучитьСтроку(Т, 2)); "
       "Сообщить(Сред(\"Привет\", 3, 2) + Лев(\"Привет\", 2) + Прав(\"Привет\", 1)); Сообщить(Найти(\"абвгд\", \"вг\")); "
       "Сообщить(СтрДлина(\"Ёлка\")); Сообщить(ВРег(\"ёлка\") + НРег(\"ЁЛКА\")); Сообщить(СокрЛП(\"  x \") + \"|\"); "
       "Сообщить(СтрЗаменить(\"a,b,c\", \",\", \";\")); Сообщить(Число(\" 12.5\") * 2); Сообщить(Строка(Цел(7.9)) + Окр(2.345, 2));",
       "2\nДва\nивПрт\n3\n4\nЁЛКАёлка\nx|\na;b;c\n25\n72.35\n"},
      // Parameters go by reference unless declared Знач; a function's value comes back.
      {"Процедура П(А, Знач Б, В = 7) А = А + 1; Б = Б + 1; Сообщить(В); КонецПроцедуры "
       "Функция Ф(Х) Возврат Х * 2; КонецФункции "
       "А = 1; Б = 1; П(А, Б); Сообщить(\"\" + А + Б + Ф(21));",
       "7\n2142\n"},
      // A failure inside Попытка is caught and described.
      {"Попытка Х = 1 / 0; Сообщить(\"нет\"); Исключение Сообщить(ОписаниеОшибки()); КонецПопытки;", "Деление на 0\n"},
      // The component: a Boolean property is 1 or 0, an out parameter reaches the variable.
      {"Перем К; Если ЗагрузитьВнешнююКомпоненту(\"arkburn.dll\") = 1 Тогда К = СоздатьОбъект(\"AddIn.arkburn\"); КонецЕсли; "
       "Сообщить(К.ЗаписьСейчас); Кол = 0; Сообщить(К.ЗаписиСкорость(Кол, 1) + \" \" + Кол); К.СкоростьЗаписи = 4; "
       "Попытка К.НетТакого(); Исключение Сообщить(ОписаниеОшибки()); КонецПопытки;",
       "1\n8x 3\nМетод агрегатного объекта не обнаружен (НетТакого)\n"},
      // English keywords and names, any case.
      {"procedure p() message(\"en\"); endprocedure IF 1 THEN P(); ENDIF;", "en\n"},
  };
  for (const auto& c : cases) {
    // A new host for each case, since said and busy would carry over from one run to the next.
    FakeHost host;
    EXPECT_EQ(RunModule(c.module, host), c.said) << c.module;
  }
}

TEST(ModuleRunner, TheIdleHandlerRunsUntilTheModuleClearsIt) {
  FakeHost host;
  // Начать installs Ход and returns, and Run goes on calling the handler. ЗаписьСейчас reads 1, 1
  // and 0, so Ход returns early twice; the third call clears the handler and reports Н = 3. К and
  // Н are module variables and so keep their values between calls.
  const char* module =
      "Перем К, Н; "
      "Процедура Начать() ЗагрузитьВнешнююКомпоненту(\"arkburn.dll\"); К = СоздатьОбъект(\"AddIn.arkburn\"); Н = 0; "
      "ОбработкаОжидания(\"Ход\", 1); КонецПроцедуры "
      "Процедура Ход() Н = Н + 1; Если К.ЗаписьСейчас = 1 Тогда Возврат; КонецЕсли; ОбработкаОжидания(\"\"); "
      "Сообщить(\"готово за \" + Н); КонецПроцедуры";
  EXPECT_EQ(RunModule(module, host, "Начать"), "готово за 3\n");
  // One Idle for each call of Ход; a further wait after the handler was cleared would make it 4.
  EXPECT_EQ(host.idles, 3);
}

TEST(ModuleRunner, WhatItCannotRunStopsWithTheLineAndTheConstruct) {
  const struct { const char* module; const char* message; } cases[] = {
      {"Сообщить(1);\nД = '01.01.2005';", "line 2: not supported by this host: a date literal"},
      {"\n\nТЗ = СоздатьОбъект(\"ТаблицаЗначений\");", "line 3: not supported by this host: СоздатьОбъект(\"ТаблицаЗначений\")"},
      {"Сообщить(1);\nФормат(5, \"Ч10\");", "line 2: not supported by this host: the function or procedure Формат"},
      {"~М: Сообщить(1);", "line 1: not supported by this host: a label"},
      {"А = Массив[1];", "line 1: not supported by this host: an index ([])"},
      {"Если 1 Тогда\nСообщить(1);\n", "line 3: 'КонецЕсли' expected, not end of the module"},
      {"Сообщить(1)\nСообщить(2);", "line 2: ';' expected, not 'Сообщить'"},
      {"Сообщить(НетТакой);", "line 1: an uncaught error: Переменная не определена (НетТакой)"},
      {"Пока 1 Цикл КонецЦикла;", "ran past"},
  };
  for (const auto& c : cases) {
    FakeHost host;
    try {
      // Parsing belongs inside the try as well, because a syntax error is thrown before there is a
      // runner.
      const Module m = ParseModule(c.module, "t.1s");
      ModuleRunLimits limits;
      // Bounds the endless loop case, which would not stop by itself.
      limits.totalMs = 300;
      ModuleRunner runner(m, host, limits);
      runner.Run("");
      ADD_FAILURE() << "ran: " << c.module;
    } catch (const ModuleError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace v7host
