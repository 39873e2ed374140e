// The nuget.config texts below are written for these tests in the file format NuGet documents
// (learn.microsoft.com/nuget/reference/nuget-config-file): a configuration root with
// packageSourceMapping and packageSourceCredentials sections.
#include "Lumapak/PackageEngine/NuGet/NuGetConfigFiles.h"

#include "Lumapak/Core/Logging/LogEntry.h"
#include "Lumapak/Platform/DataProtection.h"

#include "NuGet/NuGetTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace Lumapak::PackageEngine::NuGet;
using Lumapak::Platform::ReversibleTestDataProtection;

using Patterns = std::map<std::string, std::vector<std::string>>;
using Credentials = std::map<std::string, NuGetCredential>;

// EVP_EncodeBlock writes four characters for each started group of three bytes and then a
// terminating zero, which its return value leaves out. For 4 bytes the buffer is 4 * 2 + 1 = 9
// long and the resize cuts it to 8; without the extra place the zero would land past the buffer.
std::string Base64(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    out.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                                        reinterpret_cast<const unsigned char*>(bytes.data()),
                                                        static_cast<int>(bytes.size()))));
    return out;
}

using NuGetTest::CountLogs;

// Supplies the declaration and the root element around the sections. Cases about broken XML or a
// document type declaration give their whole text instead.
std::string Config(std::string_view body) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<configuration>\n" + std::string(body) + "\n</configuration>\n";
}

// "{PROTECTED:text}" in a case's file stands for text protected as NuGet's tools store it.
std::string WithProtectedPasswords(std::string text, const ReversibleTestDataProtection& protection) {
    // The prefix is 11 characters long, so for "{PROTECTED:p}" at position 0 the closing brace is
    // at 12, the clear text is the one character from 11, and 13 characters are replaced.
    // Searching from the start again ends because Base64 contains no brace. The clear text must
    // not contain a closing brace, which would end it early.
    for (auto at = text.find("{PROTECTED:"); at != std::string::npos; at = text.find("{PROTECTED:")) {
        const auto end = text.find('}', at);
        const auto clear = text.substr(at + 11, end - at - 11);
        text.replace(at, end - at + 1, Base64(protection.Protect(clear, NuGetConfigFiles::Entropy)));
    }
    return text;
}

// One read of a list of files and what must come out of it. Files stand in order of precedence,
// the first being the strongest, and the expected keys are compared with their exact case.
struct ConfigCase {
    const char* Name;
    std::vector<std::string> Files;
    Patterns ExpectedMapping;
    Credentials ExpectedCredentials;
    // A warning the read must log.
    const char* ExpectedWarning = nullptr;
    // The code the test protection fails with during the read; without a value, protected
    // passwords can be decrypted.
    std::optional<int> ProtectionFailure = std::nullopt;
};

// In the second case the first file holds "A" and then "a", which count as one key: the later
// pattern "second" wins while the first spelling "A" stays. The second file's "A" comes too late,
// but its "B" is taken, because the first file's "B" sits in an element that is not a
// packageSource. The source with a blank pattern stays in the mapping with an empty list, which
// differs from not being listed.
TEST(NuGetConfigFiles, ReadsMappingAndCredentialsOfRealFormatFilesByPrecedence) {
    const ConfigCase cases[] = {
        {"a clear ends the file's earlier entries and every later file's mapping, not later credentials",
         {Config(R"(<packageSourceMapping>
  <packageSource key="nuget.org"><package pattern="*" /></packageSource>
  <clear />
  <packageSource key="contoso"><package pattern=" Contoso.* " /><package pattern="" /><package /></packageSource>
</packageSourceMapping>)"),
          Config(R"(<packageSourceMapping>
  <packageSource key="late"><package pattern="Late.*" /></packageSource>
</packageSourceMapping>
<packageSourceCredentials>
  <late><add key="Username" value="u" /><add key="ClearTextPassword" value="p" /></late>
</packageSourceCredentials>)")},
         {{"contoso", {"Contoso.*"}}},
         {{"late", {"u", "p"}}}},
        {"the earlier file wins key by key; in one file the later element wins; no usable pattern still maps",
         {Config(R"(<packageSourceMapping>
  <packageSource key="A"><package pattern="first" /></packageSource>
  <packageSource key="a"><package pattern="second" /></packageSource>
  <packageSource key="empty"><package pattern="  " /></packageSource>
  <packageSource><package pattern="no key" /></packageSource>
  <other key="B"><package pattern="ignored" /></other>
</packageSourceMapping>)"),
          Config(R"(<packageSourceMapping>
  <packageSource key="A"><package pattern="third" /></packageSource>
  <packageSource key="B"><package pattern="b" /></packageSource>
</packageSourceMapping>)")},
         {{"A", {"second"}}, {"empty", {}}, {"B", {"b"}}},
         {}},
        {"ClearTextPassword wins over Password even when empty; keys of settings ignore case",
         {Config(R"(<packageSourceCredentials>
  <feed><add key="username" value="alice" /><add key="Password" value="{PROTECTED:stored}" /><add key="CLEARTEXTPASSWORD" value="" /></feed>
</packageSourceCredentials>)")},
         {},
         {{"feed", {"alice", ""}}}},
        {"ValidAuthenticationTypes needs basic in any case; a blank list or Negotiate alone excludes",
         {Config(R"(<packageSourceCredentials>
  <basic><add key="Username" value="u" /><add key="ClearTextPassword" value="p" /><add key="ValidAuthenticationTypes" value=" negotiate ,  BaSiC " /></basic>
  <negotiate><add key="Username" value="u" /><add key="ClearTextPassword" value="p" /><add key="ValidAuthenticationTypes" value="Negotiate" /></negotiate>
  <blank><add key="Username" value="u" /><add key="ClearTextPassword" value="p" /><add key="ValidAuthenticationTypes" value="" /></blank>
  <nouser><add key="ClearTextPassword" value="p" /></nouser>
  <nopassword><add key="Username" value="u" /></nopassword>
</packageSourceCredentials>)")},
         {},
         {{"basic", {"u", "p"}}}},
        {"encoded key names, %VAR% references and protected passwords",
         {Config(R"(<packageSourceCredentials>
  <Contoso_x0020_Feed_x00e9_><add key="Username" value="%NUGET_TEST_USER%" /><add key="Password" value="{PROTECTED:s3crét}" /></Contoso_x0020_Feed_x00e9_>
  <half_x00zz_><add key="Username" value="%NUGET_TEST_UNSET%" /><add key="ClearTextPassword" value="x" /></half_x00zz_>
</packageSourceCredentials>)")},
         {},
         {{"Contoso Feed\xc3\xa9", {"ci-user", "s3cr\xc3\xa9t"}}, {"half_x00zz_", {"%NUGET_TEST_UNSET%", "x"}}}},
        {"a refused protected password leaves the source without credential, and hides a later file's",
         {Config(R"(<packageSourceCredentials>
  <feed><add key="Username" value="u" /><add key="Password" value="{PROTECTED:p}" /></feed>
  <notbase64><add key="Username" value="u" /><add key="Password" value="!!" /></notbase64>
</packageSourceCredentials>)"),
          Config(R"(<packageSourceCredentials>
  <feed><add key="Username" value="u" /><add key="ClearTextPassword" value="later" /></feed>
  <other><add key="Username" value="o" /><add key="ClearTextPassword" value="q" /></other>
</packageSourceCredentials>)")},
         {},
         {{"other", {"o", "q"}}},
         "Could not decrypt a password stored in the NuGet configuration",
         -2146893813},
        {"a document type declaration makes the file unreadable; the next file is still read",
         {R"(<?xml version="1.0"?>
<!DOCTYPE configuration [<!ENTITY user "expanded">]>
<configuration><packageSourceCredentials>
  <feed><add key="Username" value="&user;" /><add key="ClearTextPassword" value="p" /></feed>
</packageSourceCredentials></configuration>)",
          Config(
              R"(<packageSourceMapping><packageSource key="kept"><package pattern="*" /></packageSource></packageSourceMapping>)")},
         {{"kept", {"*"}}},
         {},
         "Could not read the NuGet configuration file "},
        {"a file that is no XML, and sections in a namespace or of another root level, are skipped",
         {"<configuration><packageSourceMapping>",
          Config(
              R"(<packageSourceMapping xmlns="urn:other"><packageSource key="ns"><package pattern="*" /></packageSource></packageSourceMapping>
<section><packageSourceMapping><packageSource key="deep"><package pattern="*" /></packageSource></packageSourceMapping></section>)")},
         {},
         {},
         "Could not read the NuGet configuration file "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        VkzTest::TempDir folder;
        VkzTest::ScopedEnv user("NUGET_TEST_USER", "ci-user");
        // Makes sure the variable is absent even if the surrounding environment has it, since a
        // reference to an unset variable is expected to stay in the text as written.
        VkzTest::ScopedEnv unset("NUGET_TEST_UNSET", std::nullopt);
        auto protection = std::make_shared<ReversibleTestDataProtection>();
        // The protection is a setting of the whole process, so the earlier one is kept to be put
        // back after the read.
        const auto previous = Lumapak::Platform::SetDataProtection(protection);
        std::vector<std::filesystem::path> paths;
        for (std::size_t i = 0; i < c.Files.size(); ++i) {
            paths.push_back(folder / ("nuget" + std::to_string(i) + ".config"));
            VkzTest::WriteFile(paths.back(), WithProtectedPasswords(c.Files[i], *protection));
        }
        // Every case also lists a path with no file behind it, which must change neither the
        // mapping nor the credentials.
        paths.push_back(folder / "missing.config");
        // Set after the files are written, because the same object encrypted their passwords; the
        // failure is meant for the read alone.
        protection->FailWith(c.ProtectionFailure);
        // Log entries stay from case to case and two cases expect the same text, so only a growth
        // of the count shows that this read logged it.
        const int warningsBefore = c.ExpectedWarning ? CountLogs(c.ExpectedWarning) : 0;

        const auto settings = NuGetConfigFiles::Read(paths);
        Lumapak::Platform::SetDataProtection(previous);

        // Copying into ordered maps makes the comparison independent of the order in which the
        // reader holds its entries.
        EXPECT_EQ(Patterns(settings.Mapping.Patterns().begin(), settings.Mapping.Patterns().end()), c.ExpectedMapping);
        EXPECT_EQ(Credentials(settings.Credentials.begin(), settings.Credentials.end()), c.ExpectedCredentials);
        if (c.ExpectedWarning) {
            EXPECT_GT(CountLogs(c.ExpectedWarning), warningsBefore);
        }
    }
}

// Installs no test protection, so the read meets the one the process has by default. The user name
// alone yields no credential: the source is left out as a whole. The count is absolute, so this
// message must not have been logged earlier in the same process.
TEST(NuGetConfigFiles, StoredPasswordsAreRefusedWhereTheSystemHasNoDataProtection) {
    VkzTest::TempDir folder;
    VkzTest::WriteFile(folder / "nuget.config",
                       Config(R"(<packageSourceCredentials><feed><add key="Username" value="u" />
<add key="Password" value="AQOOMNIEnm5JWhCWrLuJyL/Aw+sNVFGN" /></feed></packageSourceCredentials>)"));
    EXPECT_TRUE(NuGetConfigFiles::Read({folder / "nuget.config"}).Credentials.empty());
    EXPECT_EQ(CountLogs("Windows error 50"), 1);
}

TEST(NuGetConfigFiles, RefusesAFileBeyondTheCharacterCapUnread) {
    VkzTest::TempDir folder;
    // The last 18 characters of this text are a line break, the closing root tag and another line
    // break. The big file cuts them off, adds as many spaces as the cap allows and closes the root
    // again, so the padding alone reaches the cap and the rest goes beyond it.
    const std::string body = Config(
        R"(<packageSourceMapping><packageSource key="big"><package pattern="*" /></packageSource></packageSourceMapping>)");
    // Padding inside the document: well-formed, but past the cap.
    VkzTest::WriteFile(folder / "big.config", body.substr(0, body.size() - 18) +
                                                  std::string(NuGetConfigFiles::MaxCharacters, ' ') +
                                                  "</configuration>\n");
    // The same mapping without padding must be read, which shows that the size and not the content
    // made the other file fail.
    VkzTest::WriteFile(folder / "small.config", body);
    EXPECT_TRUE(NuGetConfigFiles::Read({folder / "big.config"}).Mapping.Patterns().empty());
    EXPECT_EQ(NuGetConfigFiles::Read({folder / "small.config"}).Mapping.Patterns().size(), 1u);
}

} // namespace
