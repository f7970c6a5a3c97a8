// The application object: one instance per user, the document core brought up in a fixed order
// around the main dialog's modal run and torn down in reverse.
#ifndef KVTOOL_ZPCONFIGTOOL_APP_H
#define KVTOOL_ZPCONFIGTOOL_APP_H

class CCodec_ModuleRegistry;
class CPDF_ModuleRegistry;

class CZPConfToolApp {
public:
    CZPConfToolApp() = default;
    // Destroys the PDF registry, the graphics module and the codec registry, in this order.
    ~CZPConfToolApp();
    CZPConfToolApp(const CZPConfToolApp&) = delete;
    CZPConfToolApp& operator=(const CZPConfToolApp&) = delete;

    // Shows a running instance and ends, or brings the core up and runs the main dialog.
    // Always false: the program ends when the main dialog closes.
    bool InitInstance();

    // True when the core could not be brought up (the main dialog did not run).
    bool CoreFailed() const { return m_bCoreFailed; }

private:
    bool CreateCore();

    CPDF_ModuleRegistry* m_pPdfRegistry = nullptr;
    CCodec_ModuleRegistry* m_pCodecRegistry = nullptr;
    bool m_bCoreFailed = false;
};

#endif
