#pragma once

#include <initializer_list>
#include <utility>

#include "app/AppFixture.h"
#include "cqlmzyvWaveformDataBase.h"

// The application fixture with helpers that give it channel decoders holding
// hand-made result rows.
class EventListTest : public AppTest {
protected:
    // A channel decoder of the base class (or the one given) for the next channel.
    cqlmzyvWaveFormAnalysis* AddDecoder(cqlmzyvWaveFormAnalysis* d = nullptr) {
        return app->ChannelDecoders.AddItem(d ? d : new cqlmzyvWaveFormAnalysis());
    }
    static cqlmzyvWaveFormAnalysisResult* AddFrame(cqlmzyvWaveFormAnalysis* d, double start, double end,
                                                   int id = 0) {
        cqlmzyvWaveFormAnalysisResult* r = d->AppendResult();
        r->Kind = cqlmzyvWaveFormAnalysisResult::KindFrame;
        r->StartTime = start;
        r->EndTime = end;
        r->MessageId = id;
        return r;
    }
    static void SetGap(cqlmzyvWaveFormAnalysisResult* r, double length) {
        r->HasGap = true;
        r->GapLength = length;
        r->GapFrameStart = r->StartTime;
        r->GapPreviousEnd = r->StartTime - length;
    }
    // A message-name database of (name, node) records, owned by the application.
    cqlmzyvWaveformDataBase*
    AddDatabase(std::initializer_list<std::pair<const char16_t*, const char16_t*>> records) {
        cqlmzyvWaveformDataBase* db = app->Databases.AddItem(new cqlmzyvWaveformDataBase());
        db->Rows.SetSize(static_cast<int>(records.size()), false);
        int i = 0;
        for (const auto& [name, node] : records) {
            db->Rows.data[i].Name = name;
            db->Rows.data[i].Node = node;
            ++i;
        }
        return db;
    }
};
