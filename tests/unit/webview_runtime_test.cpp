// The embedded browser's rules: the version floor, the retry rule, the log's words for each
// failure code and the limit on recreating a lost browser.
#include "shell/webview_runtime.hpp"

#include <gtest/gtest.h>

using namespace tv;

TEST(WebViewRuntime, VersionsCompareAsNumbers) {
    EXPECT_TRUE(versionLess("100.0.0.9", "100.0.0.10"));
    EXPECT_FALSE(versionLess("100.0.0.10", "100.0.0.9"));
    EXPECT_TRUE(versionLess("SetupMetrics", "1.0.0.0"));
    EXPECT_FALSE(versionLess("1.0.0.0", "SetupMetrics"));
    EXPECT_FALSE(versionLess("1.2", "1.2"));
    // The floor itself: an older runtime is refused, the same or a newer one is taken.
    EXPECT_TRUE(versionLess("91.0.864.71", lowestWebViewRuntime));
    EXPECT_FALSE(versionLess("92.0.902.49", lowestWebViewRuntime));
    EXPECT_FALSE(versionLess("130.0.2849.80", lowestWebViewRuntime));
}

TEST(WebViewRuntime, EachFailureCodeHasItsWordsAndRetryRule) {
    struct Case {
        std::uint32_t hr;
        const char* detail;
        bool retry;
    };
    const Case cases[] = {
        {0x80070005, "(0x80070005: no hay permiso para usar la carpeta de datos del navegador)",
         true},
        {0x8007139F, "(0x8007139F: otro proceso del navegador usa la carpeta de datos)", false},
        {0x80070070, "(0x80070070: el disco está lleno)", true},
        {0x80070002, "(0x80070002: WebView2 no está instalado)", false},
        {0x8007064E, "(0x8007064E: WebView2 se ha desinstalado)", true},
        {0x80010106,
         "(0x80010106: el hilo de la ventana no está en el modo COM que WebView2 necesita)", true},
        {0x800700C1, "(0x800700C1: el archivo no es de 64 bits)", true},
        {hresultTimeout, "(0x800705B4: no ha respondido a tiempo)", true},
        {0x80004005, "(0x80004005: error sin más detalle)", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hresultDetail(c.hr), c.detail);
        EXPECT_EQ(worthRetrying(c.hr), c.retry) << hresultText(c.hr);
    }
}

TEST(WebViewRuntime, RecreationsAreLimitedPerHour) {
    using namespace std::chrono_literals;
    RecreateBudget budget(3, 1h);
    RecreateBudget::Clock::time_point t{};
    EXPECT_TRUE(budget.take(t));
    EXPECT_TRUE(budget.take(t + 10min));
    EXPECT_TRUE(budget.take(t + 20min));
    EXPECT_FALSE(budget.take(t + 30min));
    EXPECT_FALSE(budget.take(t + 59min)); // a refusal is not counted, the first is still inside
    EXPECT_TRUE(budget.take(t + 60min));  // the first has left the hour
    EXPECT_FALSE(budget.take(t + 61min));
}
