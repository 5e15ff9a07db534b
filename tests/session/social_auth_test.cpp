/*
 * Checks the static helpers of the social sign-in without a session or a server: which failures
 * get a text for the user, which count as the user backing out, and how nonces and their hashes
 * come out. The first two take a std::exception_ptr and decide by provider and code together, so
 * their tables pair the same codes with different providers, foreign error types and null.
 */
#include "core/core_test_support.h"
#include "features/auth/data/social_auth_service.h"

#include <QtCore/QSet>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

using P = SocialAuthError::Provider;

// make_exception_ptr wraps the error without a throw in the test. The details text is the same
// throughout, so provider and code alone make the rows differ.
std::exception_ptr failure(P provider, const QString& code) {
    return std::make_exception_ptr(SocialAuthError(provider, code, u"details"_s));
}

TEST(SocialAuthHelpers, OnlyTheIdentityServiceCodesOfABadPasswordAndItsKinHaveTexts) {
    struct Case {
        std::exception_ptr error;
        std::optional<QString> text;
    };
    const QString wrong = u"帳號或密碼錯誤"_s;
    // The first four codes share one text, so it does not tell whether the account or the password
    // was wrong. Codes match with their case, and only under cloudIdentity; a MirtError carrying
    // the same word gets no text.
    const QList<Case> cases = {
        {failure(P::cloudIdentity, u"invalid-credential"_s), wrong},
        {failure(P::cloudIdentity, u"wrong-password"_s), wrong},
        {failure(P::cloudIdentity, u"user-not-found"_s), wrong},
        {failure(P::cloudIdentity, u"invalid-email"_s), wrong},
        {failure(P::cloudIdentity, u"user-disabled"_s), u"此帳號已停用"_s},
        {failure(P::cloudIdentity, u"too-many-requests"_s), u"嘗試次數過多，請稍後再試"_s},
        {failure(P::cloudIdentity, u"network-request-failed"_s), u"網路連線失敗，請稍後再試"_s},
        {failure(P::cloudIdentity, u"Wrong-Password"_s), std::nullopt},
        {failure(P::cloudIdentity, u"internal-error"_s), std::nullopt},
        {failure(P::google, u"wrong-password"_s), std::nullopt},
        {std::make_exception_ptr(MirtError(u"wrong-password"_s)), std::nullopt},
        {nullptr, std::nullopt},
    };
    for (int i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(SocialAuthService::passwordFailureMessage(cases[i].error), cases[i].text) << i;
    }
}

TEST(SocialAuthHelpers, ProviderCancellationsAndApplesUnknownErrorCountAsCanceled) {
    // Has to exist before the first call, so that it catches every line reported.
    ReporterCapture console;
    struct Case {
        std::exception_ptr error;
        bool canceled;
    };
    const QList<Case> cases = {
        {failure(P::google, u"canceled"_s), true},
        {failure(P::apple, u"canceled"_s), true},
        {failure(P::google, u"unknown"_s), false},
        {failure(P::google, u"sign_in_failed"_s), false},
        {failure(P::apple, u"failed"_s), false},
        {failure(P::cloudIdentity, u"canceled"_s), false},
        {std::make_exception_ptr(MirtError(u"canceled"_s)), false},
        {nullptr, false},
    };
    for (int i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(SocialAuthService::isUserCanceled(cases[i].error), cases[i].canceled) << i;
    }
    // Plain cancellations are silent; only Apple's unknown, which is taken as a cancellation,
    // leaves a line.
    EXPECT_TRUE(console.lines.isEmpty());
    EXPECT_TRUE(SocialAuthService::isUserCanceled(failure(P::apple, u"unknown"_s)));
    EXPECT_EQ(console.lines, QStringList{u"[ErrorReporter] [Auth] Apple unknown(1000) 視為取消"_s});
}

TEST(SocialAuthHelpers, NoncesAreThirtyTwoCharactersOfTheAlphabetAndHashedAsUtf8) {
    const QString alphabet = u"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-._"_s;
    QSet<QString> seen;
    for (int i = 0; i < 50; ++i) {
        const QString nonce = SocialAuthService::generateRawNonce();
        ASSERT_EQ(nonce.size(), 32);
        for (QChar c : nonce) ASSERT_TRUE(alphabet.contains(c)) << nonce.toStdString();
        seen.insert(nonce);
    }
    // The set drops duplicates, so 50 entries mean that no nonce came twice.
    EXPECT_EQ(seen.size(), 50);

    EXPECT_EQ(SocialAuthService::sha256OfString(QString()),
              u"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"_s);
    EXPECT_EQ(SocialAuthService::sha256OfString(u"abc"_s),
              u"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"_s);
    // The two Chinese characters take three bytes each in UTF-8, making 13 bytes with the space
    // and the name; "abc" alone could not tell UTF-8 from Latin-1.
    EXPECT_EQ(SocialAuthService::sha256OfString(u"登入 Velkin"_s),
              u"331877ab5a0ac92a55dd191fd6fe3aee76eb09e9c39d670f3e373ed780fb9dd4"_s);
}

}  // namespace
