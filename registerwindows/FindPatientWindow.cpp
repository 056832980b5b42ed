#include "registerwindows/FindPatientWindow.h"

#include "patient/HearingMeasures.h"
#include "register/PatientRegister.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

constexpr int kExaminationRole = Qt::UserRole + 1;

PatientRecord thresholdsOf(const ExaminationSummary &examination)
{
    PatientRecord record;
    record.thresholds = examination.thresholds;
    record.manualThresholds = examination.manualThresholds;
    record.hasRightEar = examination.hasRightEar;
    return record;
}

} // namespace

FindPatientWindow::FindPatientWindow(PatientRegister &patientRegister, QWidget *parent)
    : QDialog(parent), m_register(patientRegister)
{
    setObjectName(QStringLiteral("FindPatient"));
    setWindowTitle(QStringLiteral("Najít pacienta"));
    resize(760, 480);

    auto *prompt = new QLabel(QStringLiteral("Příjmení nebo jméno, rodné číslo nebo datum vyšetření:"), this);
    m_searchEdit = new QLineEdit(this);
    m_searchEdit->setObjectName(QStringLiteral("SearchEdit"));
    prompt->setBuddy(m_searchEdit);

    m_results = new QTreeWidget(this);
    m_results->setObjectName(QStringLiteral("Results"));
    m_results->setHeaderLabels({QStringLiteral("Pacient / datum vyšetření"), QStringLiteral("Stanice"),
                                QStringLiteral("Pravé ucho"), QStringLiteral("Levé ucho")});
    m_results->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_results->setRootIsDecorated(true);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("Status"));
    m_status->setWordWrap(true);

    m_openButton = new QPushButton(QStringLiteral("Otevřít"), this);
    m_openButton->setObjectName(QStringLiteral("OpenButton"));
    m_compareButton = new QPushButton(QStringLiteral("Porovnat"), this);
    m_compareButton->setObjectName(QStringLiteral("CompareButton"));
    m_compareButton->setToolTip(QStringLiteral("Zobrazí vybrané vyšetření v audiogramu přes nynější záznam."));
    m_closeButton = new QPushButton(QStringLiteral("Zavřít"), this);
    m_closeButton->setObjectName(QStringLiteral("CloseButton"));

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_openButton);
    buttons->addWidget(m_compareButton);
    buttons->addWidget(m_closeButton);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(prompt);
    layout->addWidget(m_searchEdit);
    layout->addWidget(m_results, 1);
    layout->addWidget(m_status);
    layout->addLayout(buttons);

    m_searchTimer = new QTimer(this);
    m_searchTimer->setSingleShot(true);
    m_searchTimer->setInterval(kSearchDelayMs);
    connect(m_searchTimer, &QTimer::timeout, this, &FindPatientWindow::searchNow);
    connect(m_searchEdit, &QLineEdit::textChanged, m_searchTimer, qOverload<>(&QTimer::start));
    connect(m_results, &QTreeWidget::currentItemChanged, this, &FindPatientWindow::chosenChanged);
    connect(m_results, &QTreeWidget::itemActivated, this, [this] {
        if (chosenExamination() != 0)
            openChosen();
    });
    connect(m_openButton, &QPushButton::clicked, this, &FindPatientWindow::openChosen);
    connect(m_compareButton, &QPushButton::clicked, this, &FindPatientWindow::compareChosen);
    connect(m_closeButton, &QPushButton::clicked, this, &QDialog::reject);
    chosenChanged();
}

QString FindPatientWindow::earText(const ExaminationSummary &examination, bool rightEar)
{
    const PatientRecord record = thresholdsOf(examination);
    const Ear ear = rightEar ? Ear::Right : Ear::Left;
    const std::optional<double> average = HearingMeasures::fourFrequencyAverage(record, ear);
    if (!average)
        return QStringLiteral("neměřeno");
    return QStringLiteral("%1 dB HL, %2")
        .arg(HearingMeasures::formatDecibels(*average),
             HearingMeasures::gradeName(HearingMeasures::gradeOf(*average)));
}

void FindPatientWindow::searchNow()
{
    m_searchTimer->stop();
    m_results->clear();
    const QString text = m_searchEdit->text().trimmed();
    if (text.isEmpty()) {
        m_status->clear();
        chosenChanged();
        return;
    }
    const std::vector<PatientSummary> patients = m_register.find(text);
    for (const PatientSummary &patient : patients) {
        auto *patientItem = new QTreeWidgetItem(m_results);
        patientItem->setText(0, patient.birthNumber.isEmpty()
                                    ? patient.name
                                    : QStringLiteral("%1 (%2)").arg(patient.name, patient.birthNumber));
        for (const ExaminationSummary &examination : patient.examinations) {
            auto *item = new QTreeWidgetItem(patientItem);
            item->setText(0, examination.takenAt.toLocalTime().toString(QStringLiteral("d. M. yyyy H:mm")));
            item->setText(1, examination.station);
            item->setText(2, earText(examination, true));
            item->setText(3, earText(examination, false));
            item->setData(0, kExaminationRole, examination.id);
        }
        patientItem->setExpanded(true);
    }
    if (patients.empty()) {
        m_status->setText(m_register.isOpen()
                              ? QStringLiteral("Hledanému textu neodpovídá žádný pacient.")
                              : QStringLiteral("Databáze registru není dostupná, hledat v ní nyní nelze. Zkuste "
                                               "to znovu, až bude databáze opět dostupná."));
    } else {
        m_status->clear();
        // The newest examination of the first patient is the likeliest choice.
        QTreeWidgetItem *first = m_results->topLevelItem(0);
        m_results->setCurrentItem(first->childCount() > 0 ? first->child(0) : first);
    }
    chosenChanged();
}

void FindPatientWindow::setCompareAvailable(bool available)
{
    m_compareButton->setVisible(available);
}

qint64 FindPatientWindow::chosenExamination() const
{
    const QTreeWidgetItem *item = m_results->currentItem();
    return item ? item->data(0, kExaminationRole).toLongLong() : 0;
}

void FindPatientWindow::chosenChanged()
{
    const bool examination = chosenExamination() != 0;
    m_openButton->setEnabled(examination);
    m_compareButton->setEnabled(examination);
}

void FindPatientWindow::openChosen()
{
    const qint64 id = chosenExamination();
    if (id == 0)
        return;
    // The window goes first: what opening asks (save the current record? read only?) is asked
    // over the main window.
    accept();
    emit openRequested(id);
}

void FindPatientWindow::compareChosen()
{
    const qint64 id = chosenExamination();
    if (id == 0)
        return;
    accept();
    emit compareRequested(id);
}
