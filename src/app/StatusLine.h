#pragma once

#include <QElapsedTimer>
#include <QLabel>
#include <QString>

// One short sentence below the video area; the newest wins. Progress lines (streaming figures, a
// recording's time) come every second and must not wipe out what the user was just told, so they wait
// until a notice or a problem has stood for a while (a problem longer: it may need reading twice); any
// other line replaces either at once. A step (what a Start is doing: looking for the camera, connecting)
// shows at once like a notice but gives way to progress at once, so the stream's line follows the moment
// the stream runs. GiveWay lets the next progress line in at once (the user acted on what was shown).
// A line may name a file: a click on it then asks for that file to be shown.
// A long sentence wraps onto a second line rather than being cut at the window's edge, paths under the home
// folder are shown from "~", and the tooltip holds the whole text as it was said.
//
// Screen readers get a status bar whose text is the line (paths whole) and whose name is the last sentence
// announced: a step, notice or problem is announced once, as one change of name, and so is what Announce
// is given; progress lines (the picture rate every second) never are.
class StatusLine : public QLabel {
    Q_OBJECT
  public:
    enum class Kind { Progress, Step, Notice, Problem };
    // How long a notice and a problem stand before progress may replace them.
    struct Holds {
        int noticeMs;
        int problemMs;
    };
    static constexpr Holds kHolds{4000, 8000};

    explicit StatusLine(QWidget* parent, Holds holds = kHolds);
    // Height that holds two lines of the label's font.
    static int TwoLineHeight(const QFontMetrics& metrics);

    // Returns whether the line now shows text. A line that is not progress is announced unless told not to.
    bool Show(const QString& text, Kind kind, const QString& file = {}, bool announce = true);
    // Tells screen readers text (when it differs from what they were told last), whatever the line shows.
    void Announce(const QString& text);
    void GiveWay() { m_kind = Kind::Progress; }
    const QString& file() const { return m_file; }
    // The whole text as it was said (what is shown may have shortened paths).
    const QString& fullText() const { return m_fullText; }
    // What screen readers were told last; empty before anything was.
    const QString& lastAnnounced() const { return m_announced; }

  signals:
    void fileClicked(const QString& path);
    // Screen readers were sent text as the line's new name.
    void announced(const QString& text);

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    Holds m_holds;
    Kind m_kind = Kind::Progress;
    QElapsedTimer m_shown;
    QString m_file;
    QString m_fullText;
    QString m_announced;
};

// text with the home folder at the start of any path in it written as "~".
QString WithHomeAsTilde(const QString& text, const QString& home);
