#pragma once

#include <QElapsedTimer>
#include <QLabel>
#include <QString>

// One short sentence below the video area; the newest wins. Progress lines (streaming figures, a
// recording's time) come every second and must not wipe out what the user was just told, so they wait
// until a notice has stood for a few seconds and never replace a problem (the next notice does). A step
// (what a Start is doing: looking for the camera, connecting) shows at once like a notice but gives way
// to progress at once, so the stream's line follows the moment the stream runs.
// A line may name a file: a click on it then asks for that file to be shown.
// A long sentence wraps onto a second line rather than being cut at the window's edge, paths under the home
// folder are shown from "~", and the tooltip holds the whole text as it was said.
class StatusLine : public QLabel {
    Q_OBJECT
  public:
    enum class Kind { Progress, Step, Notice, Problem };
    static constexpr int kNoticeHoldMs = 4000;

    explicit StatusLine(QWidget* parent);
    // Height that holds two lines of the label's font.
    static int TwoLineHeight(const QFontMetrics& metrics);

    // Returns whether the line now shows text.
    bool Show(const QString& text, Kind kind, const QString& file = {});
    const QString& file() const { return m_file; }
    // The whole text as it was said (what is shown may have shortened paths).
    const QString& fullText() const { return m_fullText; }

  signals:
    void fileClicked(const QString& path);

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    Kind m_kind = Kind::Progress;
    QElapsedTimer m_shown;
    QString m_file;
    QString m_fullText;
};

// text with the home folder at the start of any path in it written as "~".
QString WithHomeAsTilde(const QString& text, const QString& home);
