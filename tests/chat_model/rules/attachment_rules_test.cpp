// The composer's attachment batching and the rule that tells the app's own temporary files.
#include "features/chat/logic/files/mirt_attachment_rules.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Path, name and type are the parts that differ between the test files; the size is fixed at 1000.
ChatLocalAttachment file(const QString& name, const QString& mime) {
    ChatLocalAttachment a;
    a.path = u"/data/"_s + name;
    a.name = name;
    a.mime = mime;
    a.size = 1000;
    return a;
}

// Each batch as its names joined by ",".
QStringList namesOf(const QList<QList<ChatLocalAttachment>>& batches) {
    // A batch of several files becomes one comma-joined string, so both the grouping and the order
    // inside a group show in a plain list comparison.
    QStringList out;
    for (const auto& batch : batches) {
        QStringList names;
        for (const auto& a : batch) names.append(a.name);
        out.append(names.join(u','));
    }
    return out;
}

TEST(AttachmentBatches, ImagesInNinesFirstThenEveryOtherFileAlone) {
    // Twenty images with two PDF files among them.
    QList<ChatLocalAttachment> input;
    // The PDFs come right after p3 and p15, so each would cut a run of images short if the batches
    // followed the input order.
    for (int i = 1; i <= 20; ++i) {
        input.append(file(u"p%1.jpg"_s.arg(i), u"image/jpeg"_s));
        if (i == 3) input.append(file(u"a.pdf"_s, u"application/pdf"_s));
        if (i == 15) input.append(file(u"b.pdf"_s, u"application/pdf"_s));
    }
    const auto batches = mirtAttachmentBatches(input);
    QList<qsizetype> sizes;
    for (const auto& b : batches) sizes.append(b.size());
    // Twenty images fill 9 + 9 + 2, and the two PDFs then take one batch each, in input order.
    EXPECT_EQ(sizes, (QList<qsizetype>{9, 9, 2, 1, 1}));
    const QStringList names = namesOf(batches);
    EXPECT_EQ(names[0], u"p1.jpg,p2.jpg,p3.jpg,p4.jpg,p5.jpg,p6.jpg,p7.jpg,p8.jpg,p9.jpg"_s);
    EXPECT_EQ(names[2], u"p19.jpg,p20.jpg"_s);
    EXPECT_EQ(names[3], u"a.pdf"_s);
    EXPECT_EQ(names[4], u"b.pdf"_s);
}

TEST(AttachmentBatches, KindsDecideTheGroups) {
    struct Case {
        const char* what;
        QList<ChatLocalAttachment> input;
        QStringList expected;
    };
    // Not every type that starts with image/ is grouped: SVG and TIFF go alone like the video and
    // the audio file, while PNG and GIF share a batch.
    const QList<Case> cases = {
        {"nothing", {}, {}},
        {"an SVG goes alone, as a file", {file(u"logo.svg"_s, u"image/svg+xml"_s)}, {u"logo.svg"_s}},
        {"images before others whatever the order",
         {file(u"clip.mp4"_s, u"video/mp4"_s), file(u"x.png"_s, u"image/png"_s),
          file(u"scan.tiff"_s, u"image/tiff"_s), file(u"y.gif"_s, u"image/gif"_s),
          file(u"v.m4a"_s, u"audio/mp4"_s)},
         {u"x.png,y.gif"_s, u"clip.mp4"_s, u"scan.tiff"_s, u"v.m4a"_s}},
        {"exactly nine images make one message",
         QList<ChatLocalAttachment>(9, file(u"i.png"_s, u"image/png"_s)),
         {u"i.png,i.png,i.png,i.png,i.png,i.png,i.png,i.png,i.png"_s}},
    };
    // Empty input must give no batch at all. A single empty batch would show up here as a list
    // holding one empty string and fail.
    for (const auto& c : cases) {
        EXPECT_EQ(namesOf(mirtAttachmentBatches(c.input)), c.expected) << c.what;
    }
}

TEST(AttachmentBatches, OnlyTheAppsOwnTemporaryFilesCount) {
    // The folder is passed to the rule as an argument, so these paths need not exist on disk.
    const QString tmp = u"/tmp/velkin"_s;
    const struct {
        QString path;
        bool own;
    } cases[] = {
        {u"/tmp/velkin/mirt_1734300000000000.png"_s, true},
        {u"/tmp/velkin/mirt_voice_1734300000000.m4a"_s, true},
        {u"/tmp/velkin/mirt_17343"_s, true},
        {u"/tmp/velkin/mirt_report.pdf"_s, false},    // not the app's naming
        {u"/tmp/velkin/sub/mirt_123.png"_s, false},   // another folder
        {u"/home/u/mirt_123.png"_s, false},
        {u"/tmp/velkin/mirt_123.PNG"_s, false},        // the app writes lower case only
        {u"/tmp/velkin/../velkin/mirt_1.png"_s, true},
        {QString(), false},
    };
    // A path counts when its folder is the given one and its name fits the pattern; an extension
    // is not needed, as mirt_17343 shows. The path with ".." still counts because it leads back to
    // the same folder.
    for (const auto& c : cases) EXPECT_EQ(mirtIsOwnTempAttachment(c.path, tmp), c.own) << c.path.toStdString();
    // With no temporary folder to compare against, even a well-formed name is not the app's own.
    EXPECT_FALSE(mirtIsOwnTempAttachment(u"/tmp/velkin/mirt_1.png"_s, QString()));
}

}  // namespace
