// A batch run over a PDF that carries personal data outside its page text, through the real executable and
// the fixture pipeline: the comment, the link and the script are dealt with as the page text is, with the
// run's session, and the log says what went.

#include "../document_writers/pdf_fixtures.h"
#include "batch_e2e_support.h"
#include "test_support.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

using namespace velarion::batch_test;

namespace {

const std::string CODE = "RSSMRA85T10A562S";
const std::string MAIL = "mario.rossi@example.com";
const std::string IBAN = "IT60X0542811101000000123456";

QPDFObjectHandle parse(QPDF& pdf, const std::string& text) {
    return pdf.makeIndirectObject(QPDFObjectHandle::parse(text));
}

// One page showing the tax code in Helvetica; a comment with the address and an account number that the page
// does not show, a mailto link and a script that runs when the file opens.
void make_pdf(const QString& path) {
    QPDF pdf;
    pdf.emptyPDF();
    QPDFObjectHandle page = parse(pdf, "<< /Type /Page /MediaBox [0 0 612 792] /Resources << /Font << /F1 << "
                                       "/Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>");
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, "BT /F1 12 Tf 72 720 Td (Codice fiscale " +
                                                                       CODE + ") Tj ET\n"));
    QPDFObjectHandle comment = parse(pdf, "<< /Type /Annot /Subtype /Text /Rect [72 400 92 420] >>");
    comment.replaceKey("/Contents", QPDFObjectHandle::newString("Scrivere a " + MAIL + ", conto " + IBAN));
    QPDFObjectHandle link = parse(pdf, "<< /Type /Annot /Subtype /Link /Rect [72 500 300 520] >>");
    link.replaceKey("/A", QPDFObjectHandle::parse("<< /S /URI /URI (mailto:" + MAIL + ") >>"));
    page.replaceKey("/Annots", QPDFObjectHandle::newArray({comment, link}));
    QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);
    pdf.getRoot().replaceKey("/OpenAction", parse(pdf, "<< /S /JavaScript /JS (app.alert\\(1\\)) >>"));
    const QByteArray name = QFile::encodeName(path);
    QPDFWriter writer(pdf, name.constData());
    writer.setStreamDataMode(qpdf_s_preserve);
    writer.write();
}

QString comment_of(const QString& path) {
    QPDF pdf;
    pdf.processFile(QFile::encodeName(path).constData());
    for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages())
        for (QPDFObjectHandle annot : page.getObjectHandle().getKey("/Annots").getArrayAsVector())
            if (annot.getKey("/Subtype").getName() == "/Text")
                return QString::fromStdString(annot.getKey("/Contents").getUTF8Value());
    return {};
}

} // namespace

class BatchPdfPrivacy : public BatchFolders {};

TEST_F(BatchPdfPrivacy, TextsOutsideThePageGetTheRunsAliases) {
    // The letter comes first: its address takes its alias there, and the PDF's comment gets the same one.
    write_text(in_ + "/lettera.txt", QString::fromStdString("Scriva a " + MAIL + " per favore.\n"));
    make_pdf(in_ + "/modulo.pdf");
    const QString report = dir_.path() + "/report.json";
    const ProcessRun run = run_velarion(
        {"--batch", in_ + "/lettera.txt", in_ + "/modulo.pdf", "--out", out_, "--report", report});
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();

    QFile letter(out_ + "/lettera_anonymized.txt");
    ASSERT_TRUE(letter.open(QIODevice::ReadOnly));
    // The address's alias is the letter's only address.
    const QRegularExpressionMatch alias =
        QRegularExpression("([\\w.+-]+@[\\w-]+(\\.[\\w-]+)+)").match(QString::fromUtf8(letter.readAll()));
    ASSERT_TRUE(alias.hasMatch());
    ASSERT_NE(alias.captured(1).toStdString(), MAIL);

    const QString pdf = out_ + "/modulo_anonymized.pdf";
    const QByteArray bytes = velarion::testing::pdf_dump(pdf);
    for (const std::string& original :
         {CODE, MAIL, IBAN, std::string("app.alert"), std::string("/JavaScript")})
        EXPECT_FALSE(bytes.contains(original.c_str())) << original;
    const QString comment = comment_of(pdf);
    EXPECT_TRUE(comment.startsWith("Scrivere a " + alias.captured(1) + ", conto ")) << comment.toStdString();
    EXPECT_TRUE(bytes.contains(("mailto:" + alias.captured(1)).toUtf8()));

    // The tax code of the page and the account number, found only in the comment, are new values of the run.
    QFile report_file(report);
    ASSERT_TRUE(report_file.open(QIODevice::ReadOnly));
    const QJsonArray files = QJsonDocument::fromJson(report_file.readAll()).object()["files"].toArray();
    ASSERT_EQ(files.size(), 2);
    EXPECT_GE(files[1].toObject()["entities_count"].toInteger(),
              files[0].toObject()["entities_count"].toInteger() + 2);
    EXPECT_TRUE(run.err.contains("WARNING  core.batch_processor  " + in_ +
                                 "/modulo.pdf: Azioni JavaScript rimosse dal PDF: 1."))
        << run.err.toStdString();
}
