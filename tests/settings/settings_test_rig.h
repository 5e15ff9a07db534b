#pragma once

// The settings views signed in against the development back end with the test team.
#include "support/dev_team_page_rig.h"

#include "core/widgets/key_finder.h"
#include "features/chat/data/mirt_chat_api.h"

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>

class SettingsRig : public DevTeamPageRig {
protected:
    QString textOf(const QString& key) {
        const auto hit = mirtFindKey(key);
        return hit ? hit.widget->property("text").toString() : QString();
    }
    bool enabled(const QString& key) {
        const auto hit = mirtFindKey(key);
        return hit && hit.widget->isEnabled();
    }
    // The user as the server keeps them, read by another member.
    MirtUserView serverUser(const QString& handle) {
        auto api = devserver_e2e::apiFor(*dev, clock, u"dan"_s);
        for (const auto& u : await(api->contacts())) {
            if (u.email.startsWith(handle + u'@') || u.name.compare(handle, Qt::CaseInsensitive) == 0) return u;
        }
        ADD_FAILURE() << "no user " << handle.toStdString();
        return {};
    }
    // The profile the server gives the user now.
    QJsonObject meOf(const QString& handle) {
        using namespace Qt::StringLiterals;
        ApiClientSettings settings{dev->baseUrl()};
        settings.defaultHeaders.set(u"Authorization"_s,
                                    u"Bearer "_s + devserver_e2e::sessionToken(*dev, clock, handle));
        ApiClient client(settings, clock);
        return await(client.get(u"/api/mirt/me"_s)).data[u"data"_s].toObject();
    }
    void setStatusOf(const QString& handle, MirtUserState state, std::optional<QString> text) {
        auto api = devserver_e2e::apiFor(*dev, clock, handle);
        await(api->setStatus(MirtSetStatusBody{state, std::move(text)}));
    }
};
