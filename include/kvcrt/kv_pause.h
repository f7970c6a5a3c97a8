// Caller-supplied pause object for resumable work.
#ifndef KVCRT_KV_PAUSE_H
#define KVCRT_KV_PAUSE_H

// A job given a pause object asks it between steps; when it answers true the job returns,
// to be resumed later by the same job. A null pause object means never stop.
class IKV_PauseCheck {
public:
    virtual bool ShouldPause() = 0;

protected:
    ~IKV_PauseCheck() = default;
};

#endif
